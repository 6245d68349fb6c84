#include "platform/files/descriptor_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr char kOwnDescriptors[] = "/proc/self/fd/";
constexpr size_t kPrefixLength = sizeof kOwnDescriptors - 1;
constexpr size_t kMostDigits = 9;

// The descriptor call, and the path call when there is no descriptor or it is a path one.
template <class OnFd, class OnPath>
auto Either(const std::string& path, OnFd on_fd, OnPath on_path) {
  const int fd = OwnDescriptorOf(path);
  if (fd >= 0) {
    const auto r = on_fd(fd);
    if (r >= 0 || errno != EBADF) return r;
  }
  return on_path(path.c_str());
}

}  // namespace

int OwnDescriptorOf(const std::string& path) {
  if (path.size() <= kPrefixLength || path.size() > kPrefixLength + kMostDigits ||
      path.compare(0, kPrefixLength, kOwnDescriptors) != 0) {
    return -1;
  }
  int fd = 0;
  for (size_t i = kPrefixLength; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return -1;
    fd = fd * 10 + (path[i] - '0');
  }
  return fd;
}

int DescriptorStat(const std::string& path, struct stat* st) {
  // fstat answers for a path descriptor too.
  const int fd = OwnDescriptorOf(path);
  if (fd >= 0 && fstat(fd, st) == 0) return 0;
  return stat(path.c_str(), st);
}

int DescriptorStatx(const std::string& path, unsigned mask, struct statx* sx) {
  const int fd = OwnDescriptorOf(path);
  if (fd >= 0 && statx(fd, "", AT_EMPTY_PATH, mask, sx) == 0) return 0;
  return statx(AT_FDCWD, path.c_str(), 0, mask, sx);
}

ssize_t DescriptorGetXattr(const std::string& path, const char* name, void* value, size_t size) {
  return Either(
      path, [&](int fd) { return fgetxattr(fd, name, value, size); },
      [&](const char* p) { return getxattr(p, name, value, size); });
}

int DescriptorSetXattr(const std::string& path, const char* name, const void* value, size_t size, int flags) {
  return Either(
      path, [&](int fd) { return fsetxattr(fd, name, value, size, flags); },
      [&](const char* p) { return setxattr(p, name, value, size, flags); });
}

int DescriptorRemoveXattr(const std::string& path, const char* name) {
  return Either(
      path, [&](int fd) { return fremovexattr(fd, name); }, [&](const char* p) { return removexattr(p, name); });
}

int DescriptorChmod(const std::string& path, mode_t mode) {
  return Either(
      path, [&](int fd) { return fchmod(fd, mode); }, [&](const char* p) { return chmod(p, mode); });
}

int DescriptorChown(const std::string& path, uid_t owner, gid_t group) {
  return Either(
      path, [&](int fd) { return fchown(fd, owner, group); }, [&](const char* p) { return chown(p, owner, group); });
}

int DescriptorSetTimes(const std::string& path, const struct timespec times[2]) {
  return Either(
      path, [&](int fd) { return futimens(fd, times); },
      [&](const char* p) { return utimensat(AT_FDCWD, p, times, 0); });
}
