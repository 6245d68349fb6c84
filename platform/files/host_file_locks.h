// Share modes and byte-range locks kept between processes, with the host's
// open-file-description (OFD) locks: no daemon; the kernel drops every lock of a description
// when it is closed, so a process that dies (even by SIGKILL) gives up its opens and locks at
// once.
//
// Share modes are kept between the processes of one prefix, in a lock file of the prefix's own
// (NamedObject::OpenPrefixFile), which nobody outside the prefix can open: each handle opens a
// description of it (a Space), and the file's records are locks at a place of that file taken
// from the file's device and inode. So another user who may only read a file cannot take part
// in, hold up or forge its share records: they can neither deny its owner (or root) an open
// that does not conflict with an open of their own, nor keep the guard below. (Within the
// prefix everything is as between handles; two files meet at one place only when 59 bits of a
// hash of device and inode are equal, which makes them share a guard and their records.)
// Every record is a shared lock, so records never block one another; a conflict is another
// description's lock found with F_OFD_GETLK. A check and the record it guards are made under
// the file's guard, an exclusive lock that the processes of the prefix hold only for the length
// of a check, so a wait for it always ends.
//
// Byte-range locks stay on the file itself, where a reader may hold them as NT lets a reader
// lock a range; their check and record are made under the same guard. The layout of the
// file's lock space (one description per handle), in planes of kLockPlane bytes:
//   [0, kLockPlane)               an exclusive byte-range lock of the handle
//   [kLockPlane, 2 * kLockPlane)  a shared byte-range lock
// The 2^64 offsets a caller may lock are placed on a plane by ToPlane: one byte each below
// 2^61 (every offset a file can have), around 2^63 and in the top 2^60 bytes; in between 32
// offsets share a place, so two handles' ranges there meet when they come within the same 32
// bytes. The descriptors that hold them must be open for reading (F_RDLCK needs it). Functions
// return false with errno set when the host refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace host_locks {

constexpr std::uint64_t kLockPlane = std::uint64_t{1} << 62;

// A byte range as a plane records it.
struct PlaneRange {
  std::uint64_t offset;
  std::uint64_t length;
};
// The places of the caller's range [offset, offset + length) on a plane (a range of length 0
// keeps its place and length 0); the range must not pass 2^64. Ranges that overlap get places
// that overlap.
PlaneRange ToPlane(std::uint64_t offset, std::uint64_t length);

// The kinds an open can use and deny, as NT counts them for sharing.
enum Kind { kRead = 0, kWrite = 1, kDelete = 2 };

struct ShareRecord;

// One handle's place in its prefix's share records of one file; owned by the handle. Closing it
// (the destructor) drops every record and the guard it holds. The process keeps a few
// descriptions of the lock file that closed spaces left holding nothing, for the next ones.
class Space {
 public:
  // The place of the file open as file_fd (any kind of descriptor); null with errno set when
  // the process has no prefix with a lock file (no share records are kept then).
  static std::unique_ptr<Space> Open(int file_fd);
  ~Space();
  Space(const Space&) = delete;
  Space& operator=(const Space&) = delete;

  int Fd() const { return fd_; }
  std::uint64_t Base() const { return base_; }
  // Drops every record and the guard of this space (as closing it would).
  void DropAll() const;

 private:
  friend class Guard;
  friend bool RecordShare(const Space& space, const ShareRecord& record);
  Space(int fd, std::uint64_t base) : fd_(fd), base_(base) {}
  int fd_;
  std::uint64_t base_;
  // No lock taken since the space was opened or last dropped whole.
  mutable bool clean_ = true;
};

// Holds the file's guard while it lives, waiting for it while another handle of the prefix
// has it. Without a space there is nothing to keep in step with and Held() is true; Held() is
// false only when the host refuses the lock.
class Guard {
 public:
  explicit Guard(const Space* space);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool Held() const { return held_; }

 private:
  const Space* space_;
  bool held_ = false;
};

// Share-mode records (call under the guard).
// uses[k]: this open uses kind k; denies[k]: it does not share kind k.
struct ShareRecord {
  bool uses[3] = {false, false, false};
  bool denies[3] = {false, false, false};
  // An open that uses none of the kinds (attributes, READ_CONTROL) takes no part in sharing.
  bool TakesPart() const { return uses[0] || uses[1] || uses[2]; }
};
// True when another open uses what `record` denies or denies what it uses.
bool ShareConflicts(const Space& space, const ShareRecord& record);
// Records the open (always) and its kinds.
bool RecordShare(const Space& space, const ShareRecord& record);
// Removes every share record of the handle.
void DropShare(const Space& space);
// True when another handle of the prefix has the file open through this layer.
bool OtherOpens(const Space& space);

// Which files the handles of the prefix hold open, asked of many files by device and inode (the
// files below a directory that is to be renamed, the target a rename would replace) without
// opening each. A snapshot per question: a file may be opened right after it was asked about.
class OpenFiles {
 public:
  // Null with errno set when the process has no prefix with a lock file.
  static std::unique_ptr<OpenFiles> Open();
  ~OpenFiles();
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  // True when a handle of the prefix (of this process too) has the file open through this layer.
  bool IsOpen(std::uint64_t device, std::uint64_t inode) const;

 private:
  friend class OpenSet;
  explicit OpenFiles(int fd) : fd_(fd) {}
  int fd_;
};

// Every file the handles of the prefix hold open at one moment (a snapshot), for a question about
// a whole tree: the files below a directory that is to be renamed are looked up in it without a
// host call each. Taking it costs a host call per record in the lock file, twice over.
class OpenSet {
 public:
  // Null with errno set when the process has no prefix with a lock file.
  static std::unique_ptr<OpenSet> Take();
  bool Contains(std::uint64_t device, std::uint64_t inode) const;
  // Whether a file other than this one is open (else nothing below a directory can be).
  bool AnyBut(std::uint64_t device, std::uint64_t inode) const;

 private:
  OpenSet() = default;
  std::vector<std::uint64_t> bases_;  // sorted
};

// Byte-range records on the file's descriptor, at places ToPlane gave (call under the guard
// for a consistent check and set).
// True when another descriptor holds a lock of the kinds given over any byte of the range.
bool RangeHeldByOthers(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive_plane,
                       bool shared_plane);
bool HoldRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive);
void ReleaseRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive);

}  // namespace host_locks
