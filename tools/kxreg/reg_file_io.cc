#include "tools/kxreg/reg_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/files/paths.h"
#include "platform/registry/registry_file.h"
#include "platform/win_error.h"

namespace {

constexpr size_t kReadChunk = size_t{1} << 20;

std::string SizeText(size_t bytes) {
  return bytes >= (size_t{1} << 30) ? std::to_string(bytes >> 30) + " GiB" : std::to_string(bytes >> 20) + " MiB";
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

bool ResolveFileArgument(const std::string& given, std::string* host_path, std::string* why) {
  if (ResolvePath(given, host_path)) return true;
  *why = Win32ErrorText(GetLastError());
  return false;
}

bool NotADirectory(const std::string& host_path, std::string* why) {
  struct stat st;
  if (stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  return true;
}

bool FileExists(const std::string& host_path) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0;
}

bool ReadRegFileBytes(const std::string& host_path, std::string* bytes, std::string* why) {
  Fd fd(open(host_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  const std::string too_large = "larger than a registry file can be (over " + SizeText(kMaxRegFileBytes) + ")";
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxRegFileBytes) {
    *why = too_large;
    return false;
  }
  bytes->clear();
  if (S_ISREG(st.st_mode)) bytes->reserve(static_cast<size_t>(st.st_size) + kReadChunk);
  size_t line_start = 0;  // where the line being read began
  for (;;) {
    const size_t at = bytes->size();
    bytes->resize(at + kReadChunk);
    ssize_t n = read(fd.get(), bytes->data() + at, kReadChunk);
    if (n < 0) {
      bytes->resize(at);
      if (errno == EINTR) continue;
      *why = std::strerror(errno);
      return false;
    }
    bytes->resize(at + static_cast<size_t>(n));
    if (n == 0) break;
    if (bytes->size() > kMaxRegFileBytes) {
      *why = too_large;
      return false;
    }
    const size_t newline = std::string_view(*bytes).substr(at).rfind('\n');
    if (newline != std::string_view::npos) line_start = at + newline + 1;
    if (bytes->size() - line_start > kMaxRegLineBytes) {
      *why = "a line longer than a registry file can hold (over " + SizeText(kMaxRegLineBytes) + "): not a registry file";
      return false;
    }
  }
  if (!fd.Close()) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& host_path, const std::string& bytes, std::string* why) {
  mode_t mode = 0;
  struct stat st;
  if (stat(host_path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::string temp = host_path + ".XXXXXX";
  Fd fd(mkstemp(temp.data()));
  if (fd.get() < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd.get(), mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd.get()) == 0;
  int saved = errno;
  if (!fd.Close() && ok) {
    saved = errno;
    ok = false;
  }
  if (ok && rename(temp.c_str(), host_path.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    *why = std::strerror(saved);
  }
  return ok;
}
