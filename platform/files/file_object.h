// The object behind a file or directory handle (CreateFileA, NtCreateFile).
//
// A FileObject owns one host descriptor, opened for this handle alone, so that each handle is
// its own open file description as each NT handle is its own open: share modes, byte-range
// locks and the file pointer belong to the handle. It knows the host path it was opened as
// (updated by a rename through it) and the NT access it was granted; the operations above check
// that access, not the descriptor's mode.
//
// The object takes part in the cross-process records of host_file_locks.h: its share mode and
// its open are seen by every process of the prefix (through its Space), its byte-range locks and
// a pending delete by every process when the descriptor can be read, and all of it goes when
// the handle closes, also when the process dies. (An open of a file that the host does not let
// the caller read, for its attributes or to delete it, holds a path descriptor that keeps no
// byte-range locks.) A pending delete is kept on the inode as the
// extended attribute "user.kestrix.delete_pending" where the volume has them, so whichever
// process closes the last handle removes the name; where it has none, the name goes when the
// handle that asked closes. Anyone who may write a file can set an attribute on it, so the mark
// counts only beside a proof on the parent directory ("user.kestrix.delete_pending.<inode>",
// holding the device and the user who set it), which only a user allowed to change that
// directory can set; a mark without it is ignored (it neither removes the name nor refuses an
// open). A handle that may neither delete the file nor write its data finishes only the marks
// of its own user: a reader never removes a name on someone else's word.
//
// The object keeps the directory descriptor and name its path was walked to (host_walk.h): a
// delete removes that name from that directory, after checking that it still names this
// file, and a rename moves it from there; the path is never looked up again.
//
// Operations may be called from any thread; the object guards its own state. Failures are NT
// statuses or Win32 codes as each member says; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/file_compression.h"
#include "platform/files/host_file_locks.h"
#include "platform/files/host_walk.h"
#include "platform/kernel/handle_table.h"
#include "platform/nt/ntstatus.h"
#include "platform/win_types.h"

class FileObject : public HandleObject {
 public:
  // Takes ownership of `fd`, of `place` (where the name is; may be invalid for a file opened by
  // id, which then cannot be deleted or renamed by name) and of `space`, the handle's share
  // records (null when none are kept). `records` tells whether the descriptor can read (and so
  // hold byte-range locks).
  FileObject(int fd, std::string host_path, HostPlace place, ACCESS_MASK access, bool directory, bool records,
             std::unique_ptr<host_locks::Space> space = nullptr);
  // Gives up the handle's share records and locks and, when a delete is pending and this was
  // the last open of the file, removes its name.
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int FileDescriptor() const override { return fd_; }
  std::string HostPath() const;
  ACCESS_MASK Access() const { return access_; }
  bool IsDirectory() const { return directory_; }
  bool HasAccess(ACCESS_MASK wanted) const { return (access_ & wanted) != 0; }
  // True when the descriptor can read and write data (a path descriptor cannot).
  bool CanDoIo() const { return records_; }

  // FSCTL_GET_COMPRESSION and FSCTL_SET_COMPRESSION on the inode's compression flag.
  BOOL DeviceControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned) override;

  // Marks the file for deletion when its last handle closes (or clears the mark). Needs DELETE
  // access; a directory that is not empty is refused with STATUS_DIRECTORY_NOT_EMPTY, a
  // read-only file with STATUS_CANNOT_DELETE (whoever asks). Clearing
  // it on a handle opened with FILE_DELETE_ON_CLOSE succeeds and changes nothing: as on NT, such
  // a handle deletes the file when it closes whatever its disposition says.
  NTSTATUS SetDeletePending(bool pending);
  // FILE_DELETE_ON_CLOSE of the open: the file is marked for deletion now and stays so.
  NTSTATUS SetDeleteOnClose();
  // Renames the file to `target` in one step; an existing target is replaced when `replace`,
  // else STATUS_OBJECT_NAME_COLLISION. Needs DELETE access. As on NT, STATUS_ACCESS_DENIED and
  // no change for a target that is a directory, a read-only file or a file that a handle of the
  // prefix (any process) holds open, and for a directory with anything open below it; a
  // directory may replace a file. Renaming to the name it has succeeds and changes nothing.
  // Whether something is open is asked just before the rename: an open made meanwhile is not
  // waited for.
  NTSTATUS Rename(const std::string& target, bool replace);

  // Byte-range locks of this handle (Win32 codes: ERROR_LOCK_VIOLATION when another lock is in
  // the way and `wait` is false; ERROR_NOT_LOCKED for an unlock of a range not locked exactly;
  // ERROR_INVALID_PARAMETER for a range that would pass 2^64). As on NT, a handle may take a
  // shared lock over a range it holds exclusively, and a shared lock keeps out every writer,
  // its own handle's too; an exclusive lock keeps out the other handles' reads and writes.
  DWORD Lock(std::uint64_t offset, std::uint64_t length, bool exclusive, bool wait);
  DWORD Unlock(std::uint64_t offset, std::uint64_t length);
  // Whether a lock stops this handle from reading or writing the range.
  bool ReadBlocked(std::uint64_t offset, std::uint64_t length) const;
  bool WriteBlocked(std::uint64_t offset, std::uint64_t length) const;

 private:
  struct RangeLock {
    std::uint64_t offset;
    std::uint64_t length;
    bool exclusive;
  };
  // Tries the lock once, under the file's guard.
  DWORD TryLock(std::uint64_t offset, std::uint64_t length, bool exclusive);

  const int fd_;
  const ACCESS_MASK access_;
  const bool directory_;
  const bool records_;
  const std::unique_ptr<host_locks::Space> space_;
  mutable std::mutex mutex_;
  std::string host_path_;
  HostPlace place_;
  bool delete_pending_ = false;
  bool delete_on_close_ = false;
  bool pending_on_inode_ = false;
  std::vector<RangeLock> locks_;
};

// The file object of an open handle; null with ERROR_INVALID_HANDLE when the handle is not
// open or is not a file.
std::shared_ptr<FileObject> GetFileObject(HANDLE handle);

// For the open code: whether the inode open as fd, named in `place`, carries a proven pending
// delete; *mine tells whether the caller's user set it.
bool DeletePendingOnInode(int fd, const HostPlace& place, bool* mine);
// Whether a handle with `access` may finish a pending delete that another user's mark asks for.
bool MayFinishOthersDelete(ACCESS_MASK access);

// Whether a rename may put another file in place of the existing file of this host mode, device
// and inode, as NT judges a rename's target: never a directory, a read-only file or a file that
// a handle of the prefix holds open (`opens`; null when the prefix keeps no records).
bool ReplaceableByRename(unsigned st_mode, std::uint64_t device, std::uint64_t inode,
                         const host_locks::OpenFiles* opens);
// Removes the place's name when it still names the file open as fd (an unlinkat on the place's
// directory), and the proof of its pending delete.
void RemovePendingName(int fd, const HostPlace& place);
