#include "platform/files/host_file_locks.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/kernel/named_object.h"

namespace host_locks {
namespace {

// The prefix's lock file, beside its kernel objects.
constexpr char kShareFile[] = "share-modes";
constexpr std::uint64_t kOpenSlot = 0;
constexpr std::uint64_t kUseSlot = 1;    // + kind
constexpr std::uint64_t kDenySlot = 4;   // + kind
constexpr std::uint64_t kShareSlots = 7;
constexpr std::uint64_t kGuardSlot = kShareSlots;  // beside the share records, never dropped with them
constexpr std::uint64_t kSlotsPerFile = 8;
// Places stay below 2^62, well inside the host's signed offsets.
constexpr std::uint64_t kPlaceMask = (std::uint64_t{1} << 59) - 1;

bool Lock(int fd, short type, std::uint64_t start, std::uint64_t length, bool wait = false) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when a description other than fd's holds any lock over the range.
bool Held(int fd, std::uint64_t start, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Calls `each(first, count)` for every run of adjacent slots set in `slots`, so that slots next
// to each other take one host call; stops at the first call that returns false, and says
// whether none did.
template <class F>
bool ForEachRun(unsigned slots, F each) {
  for (std::uint64_t slot = 0; slot < kShareSlots;) {
    if ((slots & (1u << slot)) == 0) {
      ++slot;
      continue;
    }
    std::uint64_t end = slot;
    while (end < kShareSlots && (slots & (1u << end)) != 0) ++end;
    if (!each(slot, end - slot)) return false;
    slot = end;
  }
  return true;
}

// The stretches of the 64-bit range, each from `start` to the next one's, and the place of
// their first offset: a shift of 0 gives every offset a place of its own, 5 gives 32 offsets one.
struct Stretch {
  std::uint64_t start;
  std::uint64_t place;
  unsigned shift;
};
constexpr std::uint64_t kBit61 = std::uint64_t{1} << 61;
constexpr std::uint64_t kBit63 = std::uint64_t{1} << 63;
constexpr std::uint64_t kNearBit63 = std::uint64_t{1} << 58;  // each side of 2^63, one by one
constexpr std::uint64_t kTopBytes = std::uint64_t{1} << 60;   // below 2^64, one by one
constexpr unsigned kSharedShift = 5;
constexpr std::uint64_t kAround63Place = kBit61 + ((kBit63 - kNearBit63 - kBit61) >> kSharedShift);
constexpr std::uint64_t kAfter63Place = kAround63Place + 2 * kNearBit63;
constexpr std::uint64_t kTopPlace = kAfter63Place + ((0 - kTopBytes - kBit63 - kNearBit63) >> kSharedShift);
constexpr Stretch kStretches[] = {
    {0, 0, 0},
    {kBit61, kBit61, kSharedShift},
    {kBit63 - kNearBit63, kAround63Place, 0},
    {kBit63 + kNearBit63, kAfter63Place, kSharedShift},
    {0 - kTopBytes, kTopPlace, 0},
};
static_assert(kTopPlace + kTopBytes <= kLockPlane, "the places fit in a plane");
static_assert(((kBit63 - kNearBit63 - kBit61) & 31) == 0 && ((0 - kTopBytes - kBit63 - kNearBit63) & 31) == 0,
              "each shared stretch ends where the next one's places begin");

std::uint64_t PlaceOf(std::uint64_t offset) {
  const Stretch* stretch = kStretches;
  for (const Stretch& s : kStretches) {
    if (s.start <= offset) stretch = &s;
  }
  return stretch->place + ((offset - stretch->start) >> stretch->shift);
}

// A 64-bit mix (splitmix64's finaliser) of device and inode.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// Descriptions of the lock file that a closed space left holding no lock, kept for the next
// space of this process instead of opening the file again. A child of fork shares its parent's
// descriptions, so it starts with none of them.
constexpr size_t kMostKeptDescriptions = 64;

class KeptDescriptions {
 public:
  static KeptDescriptions& Get() {
    static KeptDescriptions* kept = [] {
      auto* k = new KeptDescriptions;  // lives as long as the process; handles may close at exit
      pthread_atfork([] { Get().mutex_.lock(); }, [] { Get().mutex_.unlock(); },
                     [] {
                       KeptDescriptions& self = Get();
                       for (int fd : self.fds_) close(fd);
                       self.fds_.clear();
                       self.mutex_.unlock();
                     });
      return k;
    }();
    return *kept;
  }
  int Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fds_.empty()) return -1;
    const int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }
  void Keep(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fds_.size() < kMostKeptDescriptions) {
        fds_.push_back(fd);
        return;
      }
    }
    close(fd);
  }

 private:
  std::mutex mutex_;
  std::vector<int> fds_;
};

// Where a file's records start in the lock file.
std::uint64_t BaseOf(std::uint64_t device, std::uint64_t inode) {
  return (Mix(Mix(device) ^ inode) & kPlaceMask) * kSlotsPerFile;
}

}  // namespace

std::unique_ptr<Space> Space::Open(int file_fd) {
  struct stat st;
  if (fstat(file_fd, &st) != 0) return nullptr;
  int fd = KeptDescriptions::Get().Take();
  if (fd < 0) fd = NamedObject::OpenPrefixFile(kShareFile);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Space>(new Space(fd, BaseOf(st.st_dev, st.st_ino)));
}

std::unique_ptr<OpenFiles> OpenFiles::Open() {
  int fd = KeptDescriptions::Get().Take();
  if (fd < 0) fd = NamedObject::OpenPrefixFile(kShareFile);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OpenFiles>(new OpenFiles(fd));
}

// It never takes a lock, so its description goes back as it came.
OpenFiles::~OpenFiles() { KeptDescriptions::Get().Keep(fd_); }

bool OpenFiles::IsOpen(std::uint64_t device, std::uint64_t inode) const {
  return Held(fd_, BaseOf(device, inode) + kOpenSlot, 1);
}

std::unique_ptr<OpenSet> OpenSet::Take() {
  const std::unique_ptr<OpenFiles> files = OpenFiles::Open();
  if (!files) return nullptr;
  std::unique_ptr<OpenSet> set(new OpenSet);
  // F_OFD_GETLK names one lock in the range asked about, not the first: each one found splits
  // the range into the parts before and after it, until no part holds another.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{0, (kPlaceMask + 1) * kSlotsPerFile}};
  while (!ranges.empty()) {
    const auto [start, end] = ranges.back();
    ranges.pop_back();
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(end - start);
    if (fcntl(files->fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) continue;
    const std::uint64_t first = static_cast<std::uint64_t>(fl.l_start);
    const std::uint64_t last = fl.l_len == 0 ? end : first + static_cast<std::uint64_t>(fl.l_len);
    // A file counts once a lock covers its open slot (a guard alone is an open being decided).
    for (std::uint64_t base = first - first % kSlotsPerFile; base < last; base += kSlotsPerFile) {
      if (base + kOpenSlot >= first) set->bases_.push_back(base);
    }
    if (first > start) ranges.emplace_back(start, first);
    if (last < end) ranges.emplace_back(last, end);
  }
  std::sort(set->bases_.begin(), set->bases_.end());
  set->bases_.erase(std::unique(set->bases_.begin(), set->bases_.end()), set->bases_.end());
  return set;
}

bool OpenSet::Contains(std::uint64_t device, std::uint64_t inode) const {
  return std::binary_search(bases_.begin(), bases_.end(), BaseOf(device, inode));
}

bool OpenSet::AnyBut(std::uint64_t device, std::uint64_t inode) const {
  const std::uint64_t own = BaseOf(device, inode);
  return std::any_of(bases_.begin(), bases_.end(), [own](std::uint64_t base) { return base != own; });
}

Space::~Space() {
  // The description goes back only once it holds nothing, so the next space starts as a new one.
  if (!clean_ && !Lock(fd_, F_UNLCK, base_, kSlotsPerFile)) {
    close(fd_);
    return;
  }
  KeptDescriptions::Get().Keep(fd_);
}

void Space::DropAll() const {
  if (Lock(fd_, F_UNLCK, base_, kSlotsPerFile)) clean_ = true;
}

Guard::Guard(const Space* space) : space_(space) {
  if (space_ != nullptr) space_->clean_ = false;
  held_ = space_ == nullptr || Lock(space_->Fd(), F_WRLCK, space_->Base() + kGuardSlot, 1, true);
}

Guard::~Guard() {
  if (held_ && space_ != nullptr) Lock(space_->Fd(), F_UNLCK, space_->Base() + kGuardSlot, 1);
}

bool ShareConflicts(const Space& space, const ShareRecord& record) {
  // What this open uses meets the others' denials, and what it denies their uses.
  unsigned slots = 0;
  for (int k = 0; k < 3; ++k) {
    if (record.uses[k]) slots |= 1u << (kDenySlot + k);
    if (record.denies[k]) slots |= 1u << (kUseSlot + k);
  }
  return !ForEachRun(slots, [&](std::uint64_t first, std::uint64_t count) {
    return !Held(space.Fd(), space.Base() + first, count);
  });
}

bool RecordShare(const Space& space, const ShareRecord& record) {
  space.clean_ = false;
  unsigned slots = 1u << kOpenSlot;
  for (int k = 0; k < 3; ++k) {
    if (record.uses[k]) slots |= 1u << (kUseSlot + k);
    if (record.denies[k]) slots |= 1u << (kDenySlot + k);
  }
  return ForEachRun(slots, [&](std::uint64_t first, std::uint64_t count) {
    return Lock(space.Fd(), F_RDLCK, space.Base() + first, count);
  });
}

void DropShare(const Space& space) { Lock(space.Fd(), F_UNLCK, space.Base(), kShareSlots); }

bool OtherOpens(const Space& space) { return Held(space.Fd(), space.Base() + kOpenSlot, 1); }

PlaneRange ToPlane(std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t first = PlaceOf(offset);
  if (length == 0) return {first, 0};
  return {first, PlaceOf(offset + (length - 1)) - first + 1};
}

bool RangeHeldByOthers(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive_plane,
                       bool shared_plane) {
  if (offset >= kLockPlane || length == 0 || length > kLockPlane - offset) return false;
  return (exclusive_plane && Held(fd, offset, length)) ||
         (shared_plane && Held(fd, kLockPlane + offset, length));
}

bool HoldRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) {
  if (offset >= kLockPlane || length > kLockPlane - offset) {
    errno = EINVAL;
    return false;
  }
  return Lock(fd, F_RDLCK, (exclusive ? 0 : kLockPlane) + offset, length);
}

void ReleaseRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) {
  if (offset >= kLockPlane || length > kLockPlane - offset) return;
  Lock(fd, F_UNLCK, (exclusive ? 0 : kLockPlane) + offset, length);
}

}  // namespace host_locks
