#include "platform/files/volumes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cctype>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/files/file_identity.h"
#include "platform/files/file_ids.h"
#include "platform/files/paths.h"
#include "platform/win_error.h"

namespace {

constexpr char kNtfsName[] = "NTFS";
constexpr char kFatName[] = "FAT";
// An attribute nobody sets: asking for it tells whether the volume has user attributes at all.
constexpr char kProbeXattr[] = "user.kestrix.probe";
constexpr char kAclXattr[] = "system.posix_acl_access";

// True unless the volume answers an attribute query by "not supported" (any other answer,
// "no such attribute" above all, means it keeps such attributes).
bool HasXattrs(const std::string& path, const char* name) {
  char value[1];
  if (getxattr(path.c_str(), name, value, 0) >= 0) return true;
  return errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS;
}

// The host's type name of the mount with the device numbers, from /proc/self/mountinfo.
std::string MountType(unsigned major, unsigned minor) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != device) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    return type;
  }
  return "";
}

std::string DisplayName(std::string type) {
  if (type.rfind("fuse.", 0) == 0) type = type.substr(5);
  if (type == "vfat" || type == "msdos" || type == "fat" || type == "umsdos" ||
      type.find("fat") != std::string::npos) {
    return type == "exfat" ? "exFAT" : kFatName;
  }
  return type;
}

// The mount point (host form, no trailing slash except "/") of the existing directory or file
// nearest to host_path: the longest mount point of /proc/self/mountinfo that contains it.
std::string MountPointOf(std::string host_path) {
  struct stat st;
  while (host_path.size() > 1 && stat(host_path.c_str(), &st) != 0) {
    host_path = host_path.substr(0, std::max<size_t>(1, host_path.find_last_of('/')));
  }
  char* real = realpath(host_path.c_str(), nullptr);
  const std::string resolved = real != nullptr ? real : host_path;
  std::free(real);
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best = "/";
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount;
    fields >> id >> parent >> numbers >> root >> mount;
    if (mount.size() <= best.size()) continue;
    if (resolved == mount || resolved.rfind(mount + "/", 0) == 0) best = mount;
  }
  return best;
}

constexpr char kMountTable[] = "/proc/self/mountinfo";

// Changes of the mount table seen by this process: the table's file answers a poll with
// POLLPRI once it changed since it was last read, and is read again to wait for the next one.
std::uint64_t MountTableChanges() {
  static std::mutex mutex;
  static int fd = -1;
  static std::uint64_t changes = 1;
  std::lock_guard<std::mutex> lock(mutex);
  if (fd < 0) {
    fd = open(kMountTable, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ++changes;  // cannot watch: every identity is a new one
  }
  pollfd p{fd, POLLPRI, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0) {
    ++changes;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  return changes;
}

bool Copy(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer == nullptr) return true;
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

bool VolumeTypeName(const std::string& host_path, std::string* name) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return false;
  if (HasXattrs(host_path, kProbeXattr) && HasXattrs(host_path, kAclXattr)) {
    *name = kNtfsName;
    return true;
  }
  std::string type = MountType(major(st.st_dev), minor(st.st_dev));
  *name = type.empty() ? "unknown" : DisplayName(type);
  return true;
}

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer,
                           DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                           LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  std::string host;
  if (lpRootPathName == nullptr) {
    host = "/";
  } else if (!ResolvePath(lpRootPathName, &host)) {
    return FALSE;
  }
  struct stat st;
  struct statfs fs;
  if (stat(host.c_str(), &st) != 0 || statfs(host.c_str(), &fs) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                      : Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::string type;
  if (!VolumeTypeName(host, &type)) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (!Copy("", lpVolumeNameBuffer, nVolumeNameSize) ||
      !Copy(type, lpFileSystemNameBuffer, nFileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = VolumeSerialOf(major(st.st_dev), minor(st.st_dev));
  if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(fs.f_namelen);
  if (lpFileSystemFlags) {
    DWORD flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (type == kNtfsName) flags |= FILE_PERSISTENT_ACLS;
    *lpFileSystemFlags = flags;
  }
  return TRUE;
}

BOOL GetVolumePathNameA(LPCSTR lpszFileName, LPSTR lpszVolumePathName, DWORD cchBufferLength) {
  if (lpszFileName == nullptr || lpszVolumePathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!ResolvePath(lpszFileName, &host)) return FALSE;
  const std::string mount = MountPointOf(host);
  std::string answer;
  if (IsDrivePath(lpszFileName)) {
    std::string drive_root;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(lpszFileName[0])));
    answer = std::string(1, letter) + ":\\";
    if (ResolvePath(answer, &drive_root) && mount.size() > drive_root.size() &&
        mount.rfind(drive_root + "/", 0) == 0) {
      answer += mount.substr(drive_root.size() + 1) + "\\";
      for (char& c : answer) {
        if (c == '/') c = '\\';
      }
    }
  } else {
    answer = mount == "/" ? mount : mount + "/";
  }
  if (!Copy(answer, lpszVolumePathName, cchBufferLength)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return TRUE;
}

bool MountOfPath(const char* path, MountIdentity* out) {
  std::string look;
  if (path == nullptr || !ResolvePath(path, &look)) {
    errno = ENOENT;
    return false;
  }
  struct statx sx {};
  while (statx(AT_FDCWD, look.c_str(), 0, STATX_MNT_ID | kStatxUniqueMountId, &sx) != 0) {
    // Not there: the nearest directory above it that is.
    if (look == "/" || look == ".") return false;
    const size_t slash = look.find_last_of('/');
    look = slash == std::string::npos ? "." : slash == 0 ? "/" : look.substr(0, slash);
  }
  if ((sx.stx_mask & (STATX_MNT_ID | kStatxUniqueMountId)) == 0) {
    errno = ENOTSUP;
    return false;
  }
  out->mount = sx.stx_mnt_id;
  out->device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out->table_changes = (sx.stx_mask & kStatxUniqueMountId) != 0 ? 0 : MountTableChanges();
  return true;
}
