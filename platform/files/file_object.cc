#include "platform/files/file_object.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files/file_attributes.h"
#include "platform/files/file_flags.h"
#include "platform/files/files.h"
#include "platform/files/host_file_locks.h"
#include "platform/files/open_below.h"
#include "platform/win_error.h"

namespace {

constexpr char kDeletePendingXattr[] = "user.kestrix.delete_pending";
// The proof beside the mark: an extended attribute of the parent directory, named after the
// inode and holding its device and the user who set it ("DEV:UID"). Only a user who may change
// the directory can set it, so a mark that anyone able to write the file could plant removes
// nothing without it. A proof of the older form ("DEV") names no user.
constexpr char kDeleteProofPrefix[] = "user.kestrix.delete_pending.";

std::string ProofName(const struct stat& st) { return kDeleteProofPrefix + std::to_string(st.st_ino); }
std::string ProofValue(const struct stat& st) { return std::to_string(st.st_dev); }
std::string ProofValueOfCaller(const struct stat& st) { return ProofValue(st) + ":" + std::to_string(geteuid()); }

bool SetProof(int fd, const HostPlace& place) {
  struct stat st;
  if (!place.Valid() || fstat(fd, &st) != 0) return false;
  const std::string value = ProofValueOfCaller(st);
  return setxattr(place.DirectoryPath().c_str(), ProofName(st).c_str(), value.data(), value.size(), 0) == 0;
}

void RemoveProof(int fd, const HostPlace& place) {
  struct stat st;
  if (place.Valid() && fstat(fd, &st) == 0) removexattr(place.DirectoryPath().c_str(), ProofName(st).c_str());
}

// A waiting lock looks again after this long, doubling up to the cap: the host cannot block on
// a lock that is recorded as a shared one.
constexpr auto kFirstLockRetry = std::chrono::microseconds(200);
constexpr auto kLongestLockRetry = std::chrono::milliseconds(20);

// Ranges may end at 2^64 exactly, so they are compared by their last bytes.
bool Overlap(std::uint64_t a, std::uint64_t alen, std::uint64_t b, std::uint64_t blen) {
  if (alen == 0 || blen == 0) return false;
  return a <= b + (blen - 1) && b <= a + (alen - 1);
}

bool DirectoryEmpty(int fd) {
  int dup_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup_fd < 0) return true;  // cannot tell; the removal itself will say
  DIR* dir = fdopendir(dup_fd);
  if (dir == nullptr) {
    close(dup_fd);
    return true;
  }
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// Puts the directory at `from` in place of the file at `to` in one step where the host can swap
// two names (the file then sits at the directory's old name and is removed); elsewhere the file
// goes first. 0, or -1 with errno.
int DirectoryOverFile(const HostPlace& from, const HostPlace& to) {
  if (renameat2(from.Directory(), from.Name().c_str(), to.Directory(), to.Name().c_str(), RENAME_EXCHANGE) == 0) {
    unlinkat(from.Directory(), from.Name().c_str(), 0);
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (unlinkat(to.Directory(), to.Name().c_str(), 0) != 0) return -1;
  return renameat(from.Directory(), from.Name().c_str(), to.Directory(), to.Name().c_str());
}

}  // namespace

bool DeletePendingOnInode(int fd, const HostPlace& place, bool* mine) {
  *mine = false;
  char mark;
  if (!place.Valid() || fgetxattr(fd, kDeletePendingXattr, &mark, sizeof mark) < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  char value[64];
  const ssize_t length = getxattr(place.DirectoryPath().c_str(), ProofName(st).c_str(), value, sizeof value);
  if (length <= 0) return false;
  const std::string proof(value, static_cast<size_t>(length));
  *mine = proof == ProofValueOfCaller(st);
  return *mine || proof == ProofValue(st) || proof.rfind(ProofValue(st) + ":", 0) == 0;
}

bool MayFinishOthersDelete(ACCESS_MASK access) {
  return (access & (DELETE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

void RemovePendingName(int fd, const HostPlace& place) {
  if (!place.Valid()) return;
  struct stat mine, named;
  if (fstat(fd, &mine) == 0 && fstatat(place.Directory(), place.Name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {  // else renamed or replaced
    unlinkat(place.Directory(), place.Name().c_str(), S_ISDIR(named.st_mode) ? AT_REMOVEDIR : 0);
  }
  // The proof goes in every case: left behind, it would vouch for a later file of the same inode.
  RemoveProof(fd, place);
}

FileObject::FileObject(int fd, std::string host_path, HostPlace place, ACCESS_MASK access, bool directory,
                       bool records, std::unique_ptr<host_locks::Space> space)
    : fd_(fd), access_(access), directory_(directory), records_(records), space_(std::move(space)),
      host_path_(std::move(host_path)), place_(std::move(place)) {}

FileObject::~FileObject() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool mine = false;
  if (space_ && !delete_pending_) {
    // The records go first, then the inode is asked for a mark: a handle that sets one later
    // then counts this one gone when it closes, and one that set it earlier is seen here.
    // Without a mark there is nothing to count, and no guard to wait for.
    space_->DropAll();
    if (!DeletePendingOnInode(fd_, place_, &mine)) {
      close(fd_);
      return;
    }
  }
  if (space_) {
    host_locks::Guard guard(space_.get());
    host_locks::DropShare(*space_);
    // Without the guard the other opens cannot be counted; a pending delete then stays on the
    // inode for the next open or close to finish.
    const bool others = !guard.Held() || host_locks::OtherOpens(*space_);
    const bool marked = DeletePendingOnInode(fd_, place_, &mine);
    const bool pending = delete_pending_ || (marked && (mine || MayFinishOthersDelete(access_)));
    // Without a mark on the inode nobody else would know: the name goes now.
    if (pending && (!others || (delete_pending_ && !pending_on_inode_))) RemovePendingName(fd_, place_);
  } else if (delete_pending_) {
    RemovePendingName(fd_, place_);
  }
  close(fd_);
}

std::string FileObject::HostPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_path_;
}

NTSTATUS FileObject::SetDeletePending(bool pending) {
  if (!HasAccess(DELETE)) return STATUS_ACCESS_DENIED;
  if (pending && directory_ && !DirectoryEmpty(fd_)) return STATUS_DIRECTORY_NOT_EMPTY;
  struct stat st;
  if (pending && !directory_ && fstat(fd_, &st) == 0 && ReadOnlyFileMode(st.st_mode)) return STATUS_CANNOT_DELETE;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending && delete_on_close_) return STATUS_SUCCESS;  // the open's own flag still deletes it
  delete_pending_ = pending;
  if (records_) {
    // The proof goes first and leaves last, so that a mark is never seen without it.
    if (pending) {
      const char one = '1';
      pending_on_inode_ = SetProof(fd_, place_) && fsetxattr(fd_, kDeletePendingXattr, &one, 1, 0) == 0;
      if (!pending_on_inode_) RemoveProof(fd_, place_);
    } else {
      fremovexattr(fd_, kDeletePendingXattr);
      RemoveProof(fd_, place_);
      pending_on_inode_ = false;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS FileObject::SetDeleteOnClose() {
  NTSTATUS status = SetDeletePending(true);
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> lock(mutex_);
    delete_on_close_ = true;
  }
  return status;
}

bool ReplaceableByRename(unsigned st_mode, std::uint64_t device, std::uint64_t inode,
                         const host_locks::OpenFiles* opens) {
  // Only a file nobody holds open may be replaced, and never a directory or a read-only file.
  return !S_ISDIR(st_mode) && !ReadOnlyFileMode(st_mode) && !(opens != nullptr && opens->IsOpen(device, inode));
}

NTSTATUS FileObject::Rename(const std::string& target, bool replace) {
  if (!HasAccess(DELETE)) return STATUS_ACCESS_DENIED;
  std::lock_guard<std::mutex> lock(mutex_);
  if (target == host_path_) return STATUS_SUCCESS;
  if (!place_.Valid()) return STATUS_ACCESS_DENIED;  // opened by id: no name to move
  HostPlace to;
  if (const int error = WalkHostPath(target, FinalLink::kKeep, &to); error != 0) {
    return error == ENOENT || error == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : NtStatusFromErrno(error);
  }
  const std::unique_ptr<host_locks::OpenFiles> opens = host_locks::OpenFiles::Open();
  struct stat st;
  const bool replaces = fstatat(to.Directory(), to.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (replaces) {
    if (!replace) return STATUS_OBJECT_NAME_COLLISION;
    if (!ReplaceableByRename(st.st_mode, st.st_dev, st.st_ino, opens.get())) return STATUS_ACCESS_DENIED;
  }
  // A directory moves only while nothing below it is open.
  if (directory_) {
    const std::unique_ptr<host_locks::OpenSet> open_set = host_locks::OpenSet::Take();
    if (open_set && OpenBelow(fd_, *open_set)) return STATUS_ACCESS_DENIED;
  }
  // The name moves only while it still names this file.
  struct stat mine, named;
  if (fstat(fd_, &mine) != 0 ||
      fstatat(place_.Directory(), place_.Name().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  const int result = directory_ && replaces ? DirectoryOverFile(place_, to) : HostRenameAt(place_, to, replace);
  if (result != 0) {
    if (errno == EEXIST) return STATUS_OBJECT_NAME_COLLISION;
    if (errno == ENOENT) return STATUS_OBJECT_PATH_NOT_FOUND;
    return NtStatusFromErrno(errno);
  }
  host_path_ = target;
  place_ = std::move(to);
  return STATUS_SUCCESS;
}

DWORD FileObject::TryLock(std::uint64_t offset, std::uint64_t length, bool exclusive) {
  // The object's mutex first: threads sharing this handle share its descriptor, and a
  // descriptor's flock does not keep out another user of the same descriptor.
  std::lock_guard<std::mutex> lock(mutex_);
  host_locks::Guard guard(space_.get());
  if (!guard.Held()) return ERROR_SHARING_VIOLATION;
  // A handle may add a shared lock over its own exclusive one; nothing else may overlap.
  for (const RangeLock& held : locks_) {
    if (Overlap(held.offset, held.length, offset, length) && exclusive) return ERROR_LOCK_VIOLATION;
  }
  const host_locks::PlaneRange host = host_locks::ToPlane(offset, length);
  if (host_locks::RangeHeldByOthers(fd_, host.offset, host.length, true, exclusive)) {
    return ERROR_LOCK_VIOLATION;
  }
  if (length != 0 && !host_locks::HoldRange(fd_, host.offset, host.length, exclusive)) {
    return Win32ErrorFromErrno(errno);
  }
  locks_.push_back(RangeLock{offset, length, exclusive});
  return ERROR_SUCCESS;
}

DWORD FileObject::Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, bool wait) {
  if (!records_ || !HasAccess(FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE)) {
    return ERROR_ACCESS_DENIED;
  }
  if (length != 0 && offset + (length - 1) < offset) return ERROR_INVALID_PARAMETER;  // wraps
  auto pause = kFirstLockRetry;
  for (;;) {
    DWORD result = TryLock(offset, length, exclusive);
    if (result != ERROR_LOCK_VIOLATION || !wait) return result;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestLockRetry);
  }
}

DWORD FileObject::Unlock(std::uint64_t offset, std::uint64_t length) {
  if (!records_) return ERROR_NOT_LOCKED;
  std::lock_guard<std::mutex> lock(mutex_);
  host_locks::Guard guard(space_.get());
  auto it = std::find_if(locks_.begin(), locks_.end(), [&](const RangeLock& held) {
    return held.offset == offset && held.length == length;
  });
  if (it == locks_.end()) return ERROR_NOT_LOCKED;
  const RangeLock gone = *it;
  locks_.erase(it);
  if (gone.length == 0) return ERROR_SUCCESS;
  // The host merges a descriptor's locks, so the other locks of the same kind that touch the
  // range are put back after it is released.
  const host_locks::PlaneRange host = host_locks::ToPlane(gone.offset, gone.length);
  host_locks::ReleaseRange(fd_, host.offset, host.length, gone.exclusive);
  for (const RangeLock& held : locks_) {
    const host_locks::PlaneRange other = host_locks::ToPlane(held.offset, held.length);
    if (held.exclusive == gone.exclusive && Overlap(other.offset, other.length, host.offset, host.length)) {
      host_locks::HoldRange(fd_, other.offset, other.length, held.exclusive);
    }
  }
  return ERROR_SUCCESS;
}

bool FileObject::ReadBlocked(std::uint64_t offset, std::uint64_t length) const {
  if (!records_) return false;
  const host_locks::PlaneRange host = host_locks::ToPlane(offset, length);
  return host_locks::RangeHeldByOthers(fd_, host.offset, host.length, true, false);
}

bool FileObject::WriteBlocked(std::uint64_t offset, std::uint64_t length) const {
  if (!records_) return false;
  {
    // A shared lock keeps every writer out, the handle that holds it too.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const RangeLock& held : locks_) {
      if (!held.exclusive && Overlap(held.offset, held.length, offset, length)) return true;
    }
  }
  const host_locks::PlaneRange host = host_locks::ToPlane(offset, length);
  return host_locks::RangeHeldByOthers(fd_, host.offset, host.length, true, true);
}

BOOL FileObject::DeviceControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                               LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (!IsCompressionControl(ioControlCode)) {
    return HandleObject::DeviceControl(ioControlCode, inBuffer, inBufferSize, outBuffer,
                                       outBufferSize, bytesReturned);
  }
  // Reading the state asks for read access of some kind, changing it for write access; a path
  // descriptor can do neither.
  const ACCESS_MASK needed = ioControlCode == FSCTL_SET_COMPRESSION ? FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES
                                                                    : FILE_READ_DATA | FILE_READ_ATTRIBUTES;
  if ((fcntl(fd_, F_GETFL) & O_PATH) != 0 || !HasAccess(needed)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return FileCompressionControl(fd_, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                bytesReturned);
}

std::shared_ptr<FileObject> GetFileObject(HANDLE handle) {
  return HandleTable::GetAs<FileObject>(handle);
}
