#include "tools/kxstats/crt_stat_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/crt/crt_io.h"

namespace {

// Result codes of the file operations, as the portable file gives them.
constexpr int kReadFailed = -9;
constexpr int kWriteFailed = -10;
constexpr int kSizeFailed = -12;
constexpr int kSeekFailed = -16;
constexpr int kTruncateFailed = -17;

}  // namespace

CrtStatFile::~CrtStatFile() {
  if (m_fd >= 0) _close(m_fd);
}

bool CrtStatFile::Open(const std::string& name, bool write, std::string* error) {
  const int flags = _O_BINARY | (write ? _O_RDWR | _O_CREAT : _O_RDONLY);
  m_fd = _open(name.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (m_fd < 0) *error = std::strerror(errno);
  return m_fd >= 0;
}

bool CrtStatFile::Commit(std::string* error) {
  if (_commit(m_fd) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

long long CrtStatFile::ReadAt(void* buffer, std::uint32_t length, std::uint64_t offset) {
  if (_lseeki64(m_fd, static_cast<long long>(offset), SEEK_SET) < 0) return kSeekFailed;
  auto* p = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < length) {
    int n = _read(m_fd, p + done, length - done);
    if (n < 0) return kReadFailed;
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

int CrtStatFile::GetFileSize(std::uint64_t* size) {
  long long length = _filelengthi64(m_fd);
  if (length < 0) return kSizeFailed;
  *size = static_cast<std::uint64_t>(length);
  return 0;
}

int CrtStatFile::WriteAt(const void* data, std::uint32_t length, std::uint64_t offset) {
  if (_lseeki64(m_fd, static_cast<long long>(offset), SEEK_SET) < 0) return kSeekFailed;
  if (_write(m_fd, data, length) != static_cast<int>(length)) return kWriteFailed;
  return 0;
}

int CrtStatFile::Truncate(std::uint64_t size) {
  return _chsize_s(m_fd, static_cast<long long>(size)) == 0 ? 0 : kTruncateFailed;
}
