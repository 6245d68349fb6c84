#include "platform/crt/crt_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/paths.h"

namespace {

int HostFlags(int oflag) {
  int flags = O_CLOEXEC;
  switch (oflag & (_O_WRONLY | _O_RDWR)) {
    case _O_WRONLY:
      flags |= O_WRONLY;
      break;
    case _O_RDWR:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  if (oflag & _O_APPEND) flags |= O_APPEND;
  if (oflag & _O_CREAT) flags |= O_CREAT;
  if (oflag & _O_TRUNC) flags |= O_TRUNC;
  if (oflag & _O_EXCL) flags |= O_EXCL;
  return flags;
}

mode_t HostMode(int pmode) {
  mode_t mode = 0;
  if (pmode & _S_IREAD) mode |= 0444;
  if (pmode & _S_IWRITE) mode |= 0222;
  return mode;
}

}  // namespace

int _open(const char* path, int oflag, int pmode) {
  std::string host_path;
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!ResolvePath(path, &host_path)) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = open(host_path.c_str(), HostFlags(oflag), HostMode(pmode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int _close(int fd) { return close(fd); }

int _commit(int fd) { return fsync(fd); }
