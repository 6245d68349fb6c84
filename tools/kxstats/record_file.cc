#include "tools/kxstats/record_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/host_walk.h"
#include "platform/files/replace_file.h"
#include "tools/tool_files.h"

namespace kxstats {

namespace {

constexpr mode_t kNewRecordFileMode = 0600;
constexpr char kSymbolicLink[] = "is a symbolic link";

std::string UserName(uid_t uid) {
  if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

// The reason a file with status `st` may not be recorded into, or "" when it may.
std::string Refusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return kSymbolicLink;
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return kNotARegularFile;
  if (st.st_uid != geteuid())
    return "owned by " + UserName(st.st_uid) + ", not by " + UserName(geteuid()) +
           ": statistics are recorded only into one's own file";
  return "";
}

}  // namespace

RecordFile::~RecordFile() {
  if (m_fd >= 0) close(m_fd);
}

bool RecordFile::CheckTarget(const std::string& host, std::string* reason) {
  HostPlace place;
  if (const int error = WalkHostPath(host, FinalLink::kKeep, &place); error != 0) {
    *reason = WalkErrorText(error);
    return false;
  }
  const int fd = OpenAtPlace(place, O_PATH);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
  } else if (*reason = Refusal(st); reason->empty() && !MayChangeThrough(place, fd)) {
    *reason = WalkErrorText(errno);
  }
  close(fd);
  return reason->empty();
}

bool RecordFile::Open(const std::string& host, std::string* reason) {
  // The checks and the open act on one walked directory, never on the path again.
  HostPlace place;
  if (const int error = WalkHostPath(host, FinalLink::kKeep, &place); error != 0) {
    *reason = WalkErrorText(error);
    return false;
  }
  const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY;
  int fd = OpenAtPlace(place, flags);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = OpenAtPlace(place, flags | O_CREAT | O_EXCL, kNewRecordFileMode);
    created = fd >= 0;
  }
  if (fd < 0) {
    *reason = errno == ELOOP ? std::string(kSymbolicLink) : std::string(std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
    close(fd);
    return false;
  }
  *reason = Refusal(st);
  // A second name planted in a directory someone else may write gets no records either.
  if (reason->empty() && !MayChangeThrough(place, fd)) *reason = WalkErrorText(errno);
  if (!reason->empty()) {
    close(fd);
    return false;
  }
  // Writes wait for the disk as usual; only the open had to be kept from blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  if (created) m_directory = HostDirectoryOf(host);
  return true;
}

int RecordFile::Failed() {
  m_error = errno;
  return -1;
}

long long RecordFile::ReadAt(void* buffer, std::uint32_t length, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t n = pread(m_fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed();
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

int RecordFile::GetFileSize(std::uint64_t* size) {
  struct stat st;
  if (fstat(m_fd, &st) != 0) return Failed();
  *size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int RecordFile::WriteAt(const void* data, std::uint32_t length, std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(m_fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed();
    done += static_cast<std::uint32_t>(n);
  }
  return 0;
}

int RecordFile::Truncate(std::uint64_t size) {
  if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) return Failed();
  return 0;
}

int RecordFile::Sync() {
  if (fdatasync(m_fd) != 0) return Failed();
  return 0;
}

bool RecordFile::SyncAll(std::string* reason) {
  if (fsync(m_fd) != 0) {
    m_error = errno;
    *reason = std::string("cannot put the file on the disk: ") + std::strerror(errno);
    return false;
  }
  if (m_directory.empty()) return true;
  const int dir = open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && fsync(dir) == 0;
  const int error = errno;
  if (dir >= 0) close(dir);
  if (!synced) {
    *reason = "cannot put the file's name in " + m_directory + " on the disk: " + std::strerror(error);
    return false;
  }
  m_directory.clear();
  return true;
}

}  // namespace kxstats
