// Temporary files reserved by _tempnam (platform/crt/crt.h): reopening one as itself, holding
// it while it is in use, removing it, and telling the files of running processes from those
// left by processes that ended.
//
// _tempnam keeps each file it reserves open (so its inode number cannot pass to another file)
// until the process ends or removes it. The process's later opens of such a name through the C
// runtime (_open, the classic fstream) never follow a link and fail (ELOOP or ESTALE, nothing
// opened, created or truncated) when the name no longer names the reserved file. A process that
// works on a temporary file for a while holds it (HoldTemporaryFile): an open-file-description
// write lock on one byte far past any data (kTempFileLockOffset) until the process ends or
// removes the file; the kernel drops the lock when the holder dies. So a process can list a
// directory's temporary files and remove those no running process holds. It removes only its
// own kind (OwnTemporaryFileOwner): root cleaning a shared directory never deletes a file that
// another user made there. A file that was reserved but not yet held counts as not held.
// Names are in the library's path forms. Failures return -1 or false with errno set. Any thread
// may call; the records are kept under one process-wide lock.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The byte whose lock marks a temporary file as held.
inline constexpr std::int64_t kTempFileLockOffset = 0x7ffffffffffffff0;

// Records the file that _tempnam just created as `host_path`, open as `fd` (which the record
// takes over), with its fstat.
void RecordTemporaryFile(const std::string& host_path, int fd, const struct stat& st);

// For the C runtime's opens. When `host_path` is a file this process reserved, opens it with
// the host `flags` without following a link or creating it, checks that it is still the
// reserved file and returns true with *fd the descriptor, or -1 with errno when it is not.
// False when the name is not reserved: the caller opens it as usual.
bool OpenTemporaryFile(const std::string& host_path, int flags, int* fd);

// Holds the reserved file `name` until the process ends or removes it: 0, or -1 with errno
// (ENOENT when not reserved here, ESTALE when the name no longer names it).
int HoldTemporaryFile(const char* name);

// True when `name` is a file this process reserved and the name still names it.
bool TemporaryFileIntact(const char* name);

// Removes the reserved file `name` when the name still names it, and ends the reservation
// either way (a hold is released): 0, or -1 with errno (ENOENT when not reserved here).
int RemoveTemporaryFile(const char* name);

// The owner that this process's temporary files get in the host directory that `dir_fd` is
// open on: the effective user, or, for root in the prefix, the prefix's owner (the prefix
// gives them to it). A temporary file of another owner is not this process's to remove.
uid_t OwnTemporaryFileOwner(int dir_fd);

// One temporary file found in a directory.
struct TemporaryFileEntry {
  std::string name;  // the directory as given, a separator, the file name
  std::uint64_t size = 0;
  bool held = false;  // a running process holds it
  uid_t owner = 0;
  bool own = false;  // owner is OwnTemporaryFileOwner: this process may remove it
};

// The regular files in `dir` named `prefix` followed by the six letters or digits _tempnam
// adds, in name order. The directory is reached through the host-path walker. False with
// errno when it cannot be read (EACCES, with HostWalkRefusal() set, for a link refused on the way).
bool ListTemporaryFiles(const char* dir, const char* prefix, std::vector<TemporaryFileEntry>* out);

// Removes the temporary file `name` when it is this process's own kind and no process holds
// it: 0, or -1 with errno (EPERM when another user owns it, EBUSY when it is held, ENOENT when
// it is gone, EACCES when the walker refuses the way or the change).
int RemoveUnheldTemporaryFile(const char* name);
