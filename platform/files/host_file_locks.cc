#include "platform/files/host_file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace host_locks {
namespace {

constexpr std::uint64_t kShareBase = 2 * kLockPlane;
constexpr std::uint64_t kOpenSlot = 0;
constexpr std::uint64_t kUseSlot = 1;    // + kind
constexpr std::uint64_t kDenySlot = 4;   // + kind
constexpr std::uint64_t kShareSlots = 7;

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

Guard::Guard(int fd) : fd_(fd) {
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

Guard::~Guard() { flock(fd_, LOCK_UN); }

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
