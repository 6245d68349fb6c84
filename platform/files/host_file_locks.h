// Share modes and byte-range locks kept between processes, with the host's
// open-file-description (OFD) locks: no daemon and no lock file; the kernel drops every lock of
// a descriptor when it is closed, so a process that dies (even by SIGKILL) gives up its opens
// and locks at once.
//
// Every record is a shared (read) OFD lock on the file itself, far beyond any data; a conflict
// is another descriptor's lock found with F_OFD_GETLK. Shared locks never block one another, so
// a check and the record it guards are made under the guard, one byte of the same space that
// one descriptor at a time may hold (see Guard). It serialises them between all descriptors of
// all processes, needs only read access, and has nothing to do with flock(2) or with locks on
// the data, so other programs' locks never stop it. The layout of the lock space (one
// description per handle):
//   [0, kLockPlane)               an exclusive byte-range lock of the handle, at its offset
//   [kLockPlane, 2 * kLockPlane)  a shared byte-range lock, at its offset + kLockPlane
//   2 * kLockPlane + slot         share-mode records: open, access kinds, denied kinds; the guard
// Byte ranges the caller asks for are therefore limited to [0, kLockPlane).
//
// The descriptors must be open for reading (F_RDLCK needs it); callers that have none take no
// part. Functions return false with errno set when the host refuses.
#pragma once

#include <cstdint>

namespace host_locks {

constexpr std::uint64_t kLockPlane = std::uint64_t{1} << 61;

// The kinds an open can use and deny, as NT counts them for sharing.
enum Kind { kRead = 0, kWrite = 1, kDelete = 2 };

// Holds the file's guard while it lives. Taking it never blocks: it is retried for a short
// while and then given up (Held() false), as when another descriptor keeps the guard's byte
// locked on purpose; callers then refuse what needed it (a sharing violation) or, when closing,
// go on without it.
class Guard {
 public:
  explicit Guard(int fd);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// Share-mode records (call under the guard).
// uses[k]: this open uses kind k; denies[k]: it does not share kind k.
struct ShareRecord {
  bool uses[3] = {false, false, false};
  bool denies[3] = {false, false, false};
};
// True when another open uses what `record` denies or denies what it uses.
bool ShareConflicts(int fd, const ShareRecord& record);
// Records the open (always) and its kinds.
bool RecordShare(int fd, const ShareRecord& record);
// Removes every share record of the descriptor.
void DropShare(int fd);
// True when another descriptor has the file open through this layer.
bool OtherOpens(int fd);

// Byte-range records at real offsets (call under the guard for a consistent check and set).
// True when another descriptor holds a lock of the kinds given over any byte of the range.
bool RangeHeldByOthers(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive_plane,
                       bool shared_plane);
bool HoldRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive);
void ReleaseRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive);

}  // namespace host_locks
