#include "platform/crt/classic_fstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crt/temp_file.h"
#include "platform/files/host_walk.h"
#include "platform/files/paths.h"

namespace {

int HostAccess(int mode) {
  const bool out = mode & (ios::out | ios::app);
  if (!out) return O_RDONLY;
  return (mode & ios::in) ? O_RDWR : O_WRONLY;
}

// Whether the stream, which opens the file again through /proc/self/fd, may take a file of
// status `st`: a FIFO or a socket would make that open wait for a partner, so neither is taken.
bool Streamable(const struct stat& st) { return !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode); }

// Applies the classic existence rules for `mode` to `path`, creating the file where the mode
// asks; the descriptor (reached by the walk of host_walk.h, opened without waiting) that the
// stream then opens as itself, or -1 when the open must fail (EINVAL for a FIFO or socket).
int PrepareFile(const std::string& path, int mode, int prot) {
  const bool nocreate = mode & ios::nocreate;
  const bool noreplace = mode & ios::noreplace;
  int fd = -1;
  if (!(mode & (ios::out | ios::app))) {
    // Read only: the file must exist and is never created.
    if (noreplace) return -1;
    fd = OpenHostPath(path, FinalLink::kFollow, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  } else {
    if (nocreate && noreplace) return -1;
    int flags = HostAccess(mode) | O_NONBLOCK | O_NOCTTY;
    if (!nocreate) flags |= O_CREAT;
    if (noreplace) flags |= O_EXCL;
    fd = OpenHostPath(path, FinalLink::kFollow, flags, static_cast<mode_t>(prot) & 07777);
  }
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !Streamable(st))) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::ios_base::openmode StdMode(int mode) {
  std::ios_base::openmode std_mode{};
  const bool out = mode & (ios::out | ios::app);
  const bool truncate = out && ((mode & ios::trunc) || !(mode & (ios::in | ios::app | ios::ate)));
  if (mode & ios::in) std_mode |= std::ios_base::in;
  if (out) std_mode |= std::ios_base::out;
  if (mode & ios::app) std_mode |= std::ios_base::app;
  if (mode & ios::ate) std_mode |= std::ios_base::ate;
  if (mode & ios::binary) std_mode |= std::ios_base::binary;
  if (truncate) {
    std_mode |= std::ios_base::trunc;
  } else if (out && !(mode & ios::app)) {
    // Writing without truncation is the standard's read-write open of an existing file.
    std_mode |= std::ios_base::in;
  }
  return std_mode;
}

}  // namespace

fstream::fstream(const char* name, int mode, int prot) { open(name, mode, prot); }

void fstream::attach(int fd, int mode) {
  struct stat st;
  if (is_open() || fd < 0 || !(mode & (ios::in | ios::out | ios::app)) || fstat(fd, &st) != 0 || !Streamable(st)) {
    setstate(std::ios_base::failbit);
    return;
  }
  std::fstream::open(DescriptorPath(fd), StdMode(mode));
  if (is_open()) {
    clear();
    host_path_.clear();
  }
}

void fstream::open(const char* name, int mode, int prot) {
  std::string host;
  if (is_open() || name == nullptr || !(mode & (ios::in | ios::out | ios::app)) ||
      !ResolvePath(name, &host)) {
    setstate(std::ios_base::failbit);
    return;
  }
  int reserved = -1;
  if (OpenTemporaryFile(host, HostAccess(mode), &reserved)) {
    // A temporary file of this process: opened only as the file it reserved.
    if (reserved < 0 || (mode & ios::noreplace)) {
      if (reserved >= 0) ::close(reserved);
      setstate(std::ios_base::failbit);
      return;
    }
    std::fstream::open(DescriptorPath(reserved), StdMode(mode));
    ::close(reserved);
  } else {
    const int prepared = PrepareFile(host, mode, prot);
    if (prepared < 0) {
      setstate(std::ios_base::failbit);
      return;
    }
    std::fstream::open(DescriptorPath(prepared), StdMode(mode));
    ::close(prepared);
  }
  if (is_open()) {
    clear();
    host_path_ = std::move(host);
  }
}
