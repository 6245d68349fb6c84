// How the command-line tools name the files a person gives them and tell why one cannot be
// used. A file operand may be a drive path (c:\...), a host path or a path relative to the
// current directory; all are resolved by the library's resolver (platform/files/paths.h), so
// every tool reaches the same host file for the same text. A reason is the host's error text
// (strerror) or, for a failure inside the library, the Win32 message text of its last error.
// The checks look before the tool opens the file, so that a mistake is told in one line
// before anything is read, written or asked. Any thread may call; nothing here is kept.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/host_walk.h"
#include "platform/files/paths.h"
#include "platform/files/replace_file.h"
#include "platform/win_error.h"

// The text of the calling thread's last library error.
inline std::string LastErrorText() { return Win32ErrorText(GetLastError()); }

// The host path of a file operand; false with the reason when the path names no host file
// (an undefined drive, a device).
inline bool HostPathOf(std::string_view file, std::string* host, std::string* reason) {
  ClearHostWalkRefusal();
  if (ResolvePath(file, host)) return true;
  // A drive whose link is not followed is told by the link's name and owner.
  *reason = HostWalkRefusal().empty() ? LastErrorText() : HostWalkRefusal();
  return false;
}

// The directory part of a host path ("." for a bare name).
inline std::string HostDirectoryOf(const std::string& host) {
  const std::string::size_type slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

// The host text of a failed walk or open: a link or file the library refused to act through
// is told with why ("a symbolic link owned by u on the way (/home/u/x); not followed as root").
inline std::string WalkErrorText(int error) {
  if (error == EACCES && !HostWalkRefusal().empty()) return HostWalkRefusal();
  return std::strerror(error);
}

// A regular file a tool reads, held open from the check to the last read (move-only; closes
// it). The reads use this descriptor, never the name again.
class ReadableFile {
 public:
  ReadableFile() = default;
  ~ReadableFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadableFile& operator=(ReadableFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // "/proc/self/fd/N": a name for this very file, for the calls that take a name.
  std::string Path() const { return DescriptorPath(fd_); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Opens the file operand for reading when it names an existing regular file this process may
// read; otherwise false with the reason ("No such file or directory", "Is a directory", "not a
// regular file", "Permission denied", a refused link or second name, ...). The walk pins the
// file without opening it; only a pinned regular file is then opened, through the pin, so a
// FIFO or device put in its place is never opened and nothing waits.
inline bool OpenReadableFile(std::string_view file, std::string* host, ReadableFile* out, std::string* reason) {
  out->Reset(-1);
  if (!HostPathOf(file, host, reason)) return false;
  PinnedHostFile pinned;
  if (const int error = pinned.Open(*host, FinalLink::kFollow); error != 0) {
    *reason = WalkErrorText(error);
    return false;
  }
  struct stat st;
  if (fstat(pinned.Descriptor(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // a device or a pipe would never end, or block
    *reason = kNotARegularFile;
    return false;
  }
  if (!pinned.MayRead()) {
    *reason = WalkErrorText(errno);
    return false;
  }
  const int fd = open(pinned.Path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  out->Reset(fd);
  return true;
}

// OpenReadableFile for a tool that only looks whether it could read the file.
inline bool CheckReadableFile(std::string_view file, std::string* host, std::string* reason) {
  ReadableFile opened;
  return OpenReadableFile(file, host, &opened, reason);
}

// Whether the file operand names a place where this process may create or replace a file:
// not a directory, in an existing directory it may write; otherwise the reason.
inline bool CheckWritableFile(std::string_view file, std::string* host, std::string* reason) {
  if (!HostPathOf(file, host, reason)) return false;
  // A link as the file itself is left to the writer, which refuses it in its own words.
  PinnedHostFile pinned;
  if (const int error = pinned.Open(*host, FinalLink::kKeep); error != 0 && error != ENOENT) {
    *reason = WalkErrorText(error);
    return false;
  }
  struct stat st;
  if (pinned.Descriptor() >= 0 && !pinned.IsLink() && fstat(pinned.Descriptor(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *reason = std::strerror(EISDIR);
      return false;
    }
    if (access(pinned.Path().c_str(), W_OK) != 0) {
      *reason = std::strerror(errno);
      return false;
    }
  }
  if (!pinned.Place().Valid()) {  // a directory on the way is missing
    *reason = std::strerror(ENOENT);
    return false;
  }
  if (fstat(pinned.Place().Directory(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *reason = std::strerror(ENOTDIR);
    return false;
  }
  if (access(pinned.Place().DirectoryPath().c_str(), W_OK | X_OK) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

// The host text of an errno value caught after a failed operation, or `fallback` when the
// operation left none.
inline std::string ErrnoText(int error, const char* fallback) {
  return error != 0 ? std::string(std::strerror(error)) : std::string(fallback);
}

// Puts the data and metadata of the host file `host` on the disk (fsync), so that a change a tool
// reports as made survives a power cut. The file is reached through the walker and pinned
// without being opened; a regular file or directory is then opened through the pin and
// synced, while anything else (a FIFO, a device, a final link) is never opened: its file
// system is synced instead. False with the host's reason.
inline bool SyncFileToDisk(const std::string& host, std::string* reason) {
  PinnedHostFile pinned;
  if (const int error = pinned.Open(host, FinalLink::kKeep); error != 0) {
    *reason = WalkErrorText(error);
    return false;
  }
  struct stat st;
  if (fstat(pinned.Descriptor(), &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  int fd = -1;
  bool synced = false;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    const std::string self = pinned.Path();
    fd = open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && S_ISREG(st.st_mode)) fd = open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    synced = fd >= 0 && fsync(fd) == 0;
  } else {
    fd = open(pinned.Place().DirectoryPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    synced = fd >= 0 && syncfs(fd) == 0;
  }
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!synced) *reason = std::strerror(error);
  return synced;
}

// The whole of a file OpenReadableFile opened, of at most max_bytes; false with the reason
// ("larger than ..." past the bound, found without reading past it).
inline bool ReadWholeFile(const ReadableFile& file, std::size_t max_bytes, std::string* bytes, std::string* reason) {
  const int fd = file.Descriptor();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : kNotARegularFile;
    return false;
  }
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    *reason = too_large;
    return false;
  }
  bytes->clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (bytes->size() + static_cast<std::size_t>(n) > max_bytes) {
      *reason = too_large;
      return false;
    }
    bytes->append(chunk, static_cast<std::size_t>(n));
  }
}
