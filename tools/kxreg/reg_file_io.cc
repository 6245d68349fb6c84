#include "tools/kxreg/reg_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/files/host_walk.h"
#include "platform/files/paths.h"
#include "platform/files/replace_file.h"
#include "platform/registry/registry_file.h"
#include "platform/win_error.h"
#include "tools/tool_files.h"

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
  return HostPathOf(given, host_path, why);
}

bool FileExists(const std::string& host_path) {
  HostPlace place;
  struct stat st;
  return WalkHostPath(host_path, FinalLink::kKeep, &place) == 0 &&
         fstatat(place.Directory(), place.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ReadRegFileBytes(const std::string& host_path, std::string* bytes, std::string* why) {
  // Opened without waiting, so that a FIFO is refused at once rather than waited on.
  Fd fd(OpenHostPath(host_path, FinalLink::kFollow, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    *why = WalkErrorText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = kNotARegularFile;
    return false;
  }
  if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    *why = std::strerror(errno);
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
