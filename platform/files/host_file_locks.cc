#include "platform/files/host_file_locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

namespace host_locks {
namespace {

constexpr std::uint64_t kShareBase = 2 * kLockPlane;
constexpr std::uint64_t kOpenSlot = 0;
constexpr std::uint64_t kUseSlot = 1;    // + kind
constexpr std::uint64_t kDenySlot = 4;   // + kind
constexpr std::uint64_t kShareSlots = 7;
constexpr std::uint64_t kGuardSlot = kShareSlots;  // beside the share records, never dropped with them

// A guard that stays taken by others this long is given up: someone holds the byte on purpose.
constexpr auto kGuardPatience = std::chrono::seconds(2);
constexpr auto kFirstGuardRetry = std::chrono::microseconds(20);
constexpr auto kLongestGuardRetry = std::chrono::milliseconds(5);

bool Lock(int fd, short type, std::uint64_t start, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when a descriptor other than fd holds any lock over the range.
bool Held(int fd, std::uint64_t start, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::uint64_t Clip(std::uint64_t offset, std::uint64_t length) {
  return length > kLockPlane - offset ? kLockPlane - offset : length;
}

}  // namespace

// The guard is a shared lock on its own byte, kept only when no other descriptor holds that
// byte once this one holds it: of two descriptors that both announce themselves, the later
// check always sees the earlier lock, so two never hold the guard at once. Both back off for a
// random while and try again; nothing ever blocks in the kernel.
Guard::Guard(int fd) : fd_(fd) {
  thread_local std::minstd_rand random(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
  const auto deadline = std::chrono::steady_clock::now() + kGuardPatience;
  auto pause = kFirstGuardRetry;
  for (;;) {
    if (!Lock(fd_, F_RDLCK, kShareBase + kGuardSlot, 1)) return;  // not lockable: no guard
    if (!host_locks::Held(fd_, kShareBase + kGuardSlot, 1)) {
      held_ = true;
      return;
    }
    Lock(fd_, F_UNLCK, kShareBase + kGuardSlot, 1);
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::uniform_int_distribution<long> spread(1, pause.count());
    std::this_thread::sleep_for(std::chrono::microseconds(spread(random)));
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestGuardRetry);
  }
}

Guard::~Guard() {
  if (held_) Lock(fd_, F_UNLCK, kShareBase + kGuardSlot, 1);
}

bool ShareConflicts(int fd, const ShareRecord& record) {
  for (int k = 0; k < 3; ++k) {
    if (record.uses[k] && Held(fd, kShareBase + kDenySlot + k, 1)) return true;
    if (record.denies[k] && Held(fd, kShareBase + kUseSlot + k, 1)) return true;
  }
  return false;
}

bool RecordShare(int fd, const ShareRecord& record) {
  if (!Lock(fd, F_RDLCK, kShareBase + kOpenSlot, 1)) return false;
  for (int k = 0; k < 3; ++k) {
    if (record.uses[k] && !Lock(fd, F_RDLCK, kShareBase + kUseSlot + k, 1)) return false;
    if (record.denies[k] && !Lock(fd, F_RDLCK, kShareBase + kDenySlot + k, 1)) return false;
  }
  return true;
}

void DropShare(int fd) { Lock(fd, F_UNLCK, kShareBase, kShareSlots); }

bool OtherOpens(int fd) { return Held(fd, kShareBase + kOpenSlot, 1); }

bool RangeHeldByOthers(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive_plane,
                       bool shared_plane) {
  if (offset >= kLockPlane || length == 0) return false;
  length = Clip(offset, length);
  return (exclusive_plane && Held(fd, offset, length)) ||
         (shared_plane && Held(fd, kLockPlane + offset, length));
}

bool HoldRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) {
  length = Clip(offset, length);
  return Lock(fd, F_RDLCK, (exclusive ? 0 : kLockPlane) + offset, length);
}

void ReleaseRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) {
  length = Clip(offset, length);
  Lock(fd, F_UNLCK, (exclusive ? 0 : kLockPlane) + offset, length);
}

}  // namespace host_locks
