#include "platform/files/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/paths.h"
#include "platform/win_error.h"

namespace {

constexpr DWORD kKnownMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED |
                                  MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH |
                                  MOVEFILE_CREATE_HARDLINK | MOVEFILE_FAIL_IF_NOT_TRACKABLE;

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Renames without replacing. File systems without RENAME_NOREPLACE get link + unlink, which
// also never replaces (for files; directories then fail).
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  if (unlink(from) != 0) {
    int saved = errno;
    unlink(to);
    errno = saved;
    return -1;
  }
  return 0;
}

// The Win32 code for a failed rename: a missing target directory is not a missing source.
DWORD MoveError(int error, const std::string& from) {
  struct stat st;
  if (error == ENOENT && lstat(from.c_str(), &st) == 0) return ERROR_PATH_NOT_FOUND;
  return Win32ErrorFromErrno(error);
}

}  // namespace

int HostRename(const std::string& from, const std::string& to, bool replace) {
  return replace ? rename(from.c_str(), to.c_str()) : RenameNoReplace(from.c_str(), to.c_str());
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
  std::string from, to;
  if (!ResolvePath(lpExistingFileName, &from) || !ResolvePath(lpNewFileName, &to)) return FALSE;
  int result;
  if (dwFlags & MOVEFILE_REPLACE_EXISTING) {
    struct stat st;
    if (lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  result = HostRename(from, to, (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0);
  if (result != 0) {
    SetLastError(MoveError(errno, from));
    return FALSE;
  }
  if (dwFlags & MOVEFILE_WRITE_THROUGH) {
    // The move has happened whatever the flush gives: reporting failure now would tell the
    // caller that the target is unchanged when it is not.
    const std::string to_dir = ParentOf(to), from_dir = ParentOf(from);
    SyncDirectory(to_dir);
    if (from_dir != to_dir) SyncDirectory(from_dir);
  }
  return TRUE;
}
