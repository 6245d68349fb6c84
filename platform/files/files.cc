#include "platform/files/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/access_rights.h"
#include "platform/files/file_flags.h"
#include "platform/files/file_object.h"
#include "platform/files/file_open.h"
#include "platform/files/paths.h"
#include "platform/nt/ntstatus.h"
#include "platform/win_error.h"

namespace {

constexpr DWORD kKnownMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                                  MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH |
                                  MOVEFILE_CREATE_HARDLINK | MOVEFILE_FAIL_IF_NOT_TRACKABLE;

bool SameDirectory(const HostPlace& a, const HostPlace& b) {
  struct stat sa, sb;
  return fstat(a.Directory(), &sa) == 0 && fstat(b.Directory(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Renames without replacing. File systems without RENAME_NOREPLACE get link + unlink, which
// also never replaces (for files; directories then fail).
int RenameNoReplace(const HostPlace& from, const HostPlace& to) {
  const int from_dir = from.Directory(), to_dir = to.Directory();
  const char* from_name = from.Name().c_str();
  const char* to_name = to.Name().c_str();
  if (renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (linkat(from_dir, from_name, to_dir, to_name, 0) != 0) return -1;
  if (unlinkat(from_dir, from_name, 0) != 0) {
    int saved = errno;
    unlinkat(to_dir, to_name, 0);
    errno = saved;
    return -1;
  }
  return 0;
}

// The Win32 code for a failed rename: a missing target directory is not a missing source.
DWORD MoveError(int error, const HostPlace* from) {
  struct stat st;
  if (error == ENOENT && from != nullptr &&
      fstatat(from->Directory(), from->Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return ERROR_PATH_NOT_FOUND;
  }
  return Win32ErrorFromErrno(error);
}

// The directories of both names flushed to disk. Best effort: the move has happened whatever the
// flush gives, and reporting failure now would tell the caller that the target is unchanged.
void SyncDirectories(const std::string& from, const std::string& to) {
  HostPlace source, target;
  if (WalkHostPath(to, FinalLink::kKeep, &target) != 0) return;
  SyncHostDirectory(target);
  if (WalkHostPath(from, FinalLink::kKeep, &source) == 0 && !SameDirectory(source, target)) SyncHostDirectory(source);
}

BOOL MoveLink(const std::string& from, const std::string& to, bool replace, DWORD flags) {
  HostPlace source, target;
  if (const int error = WalkHostPath(from, FinalLink::kKeep, &source); error != 0) {
    SetLastError(Win32ErrorFromErrno(error));
    return FALSE;
  }
  if (const int error = WalkHostPath(to, FinalLink::kKeep, &target); error != 0) {
    SetLastError(MoveError(error, &source));
    return FALSE;
  }
  struct stat st;
  if (replace && fstatat(target.Directory(), target.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (HostRenameAt(source, target, replace) != 0) {
    SetLastError(MoveError(errno, &source));
    return FALSE;
  }
  if (flags & MOVEFILE_WRITE_THROUGH) SyncDirectories(from, to);
  return TRUE;
}

}  // namespace

int HostRenameAt(const HostPlace& from, const HostPlace& to, bool replace) {
  if (!replace) return RenameNoReplace(from, to);
  return renameat(from.Directory(), from.Name().c_str(), to.Directory(), to.Name().c_str());
}

int SyncHostDirectory(const HostPlace& place) {
  const int fd = openat(place.Directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

int HostRename(const std::string& from, const std::string& to, bool replace) {
  HostPlace source, target;
  int error = WalkHostPath(from, FinalLink::kKeep, &source);
  if (error == 0) error = WalkHostPath(to, FinalLink::kKeep, &target);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return HostRenameAt(source, target, replace);
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr || (dwFlags & ~kKnownMoveFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwFlags & (MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_CREATE_HARDLINK)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!CheckFileNameSyntax(lpExistingFileName) || !CheckFileNameSyntax(lpNewFileName)) return FALSE;
  std::string from, to;
  if (!ResolvePath(lpExistingFileName, &from) || !ResolvePath(lpNewFileName, &to)) return FALSE;
  const bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
  // The source is opened for DELETE, as NT's move opens it: an open that does not share delete
  // refuses the move with a sharing violation, and the rename judges the target as a rename
  // through a handle does. A symbolic link, which this layer cannot open, is moved as itself.
  FileOpenRequest request;
  request.access = DELETE | SYNCHRONIZE;
  request.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  request.disposition = FILE_OPEN;
  request.options = FILE_OPEN_REPARSE_POINT;
  std::shared_ptr<FileObject> source;
  NTSTATUS status = OpenHostFile(from, request, &source, nullptr);
  if (status == STATUS_STOPPED_ON_SYMLINK) return MoveLink(from, to, replace, dwFlags);
  if (NT_SUCCESS(status)) status = source->Rename(to, replace);
  source.reset();
  if (!NT_SUCCESS(status)) {
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
  }
  if (dwFlags & MOVEFILE_WRITE_THROUGH) SyncDirectories(from, to);
  return TRUE;
}
