#include "platform/files/descriptor_calls.h"
#include "platform/files/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "platform/files/dos_attrib.h"
#include "platform/files/file_attributes.h"
#include "platform/files/host_walk.h"
#include "platform/win_error.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicksPerMillisecond = 10000;
constexpr std::uint64_t kFileTimeLimit = 0x8000000000000000ULL;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::uint64_t FromStatx(const struct statx_timestamp& t) {
  return FileTimeFromUnix(t.tv_sec, static_cast<long>(t.tv_nsec));
}

}  // namespace

std::uint64_t FileTimeFromUnix(std::int64_t seconds, long nanoseconds) {
  const std::int64_t epoch_seconds = static_cast<std::int64_t>(kFileTimeOfUnixEpoch / kTicksPerSecond);
  if (seconds < -epoch_seconds) return 0;
  return static_cast<std::uint64_t>(seconds + epoch_seconds) * kTicksPerSecond +
         static_cast<std::uint64_t>(nanoseconds / 100);
}

struct timespec UnixFromFileTime(std::uint64_t file_time) {
  const std::int64_t seconds = static_cast<std::int64_t>(file_time / kTicksPerSecond) -
                               static_cast<std::int64_t>(kFileTimeOfUnixEpoch / kTicksPerSecond);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(file_time % kTicksPerSecond) * 100;
  return ts;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (lpFileTime == nullptr || lpSystemTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint64_t value = FileTimeValue(*lpFileTime);
  if (value >= kFileTimeLimit) return Fail(ERROR_INVALID_PARAMETER);
  const std::uint64_t seconds = value / kTicksPerSecond;
  const std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
  const std::uint64_t in_day = seconds % 86400;
  using namespace std::chrono;
  const sys_days day{std::chrono::days(days - kDaysFrom1601To1970)};
  const year_month_day ymd{day};
  lpSystemTime->wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  lpSystemTime->wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  lpSystemTime->wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  lpSystemTime->wDayOfWeek = static_cast<WORD>(weekday{day}.c_encoding());
  lpSystemTime->wHour = static_cast<WORD>(in_day / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(in_day / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(in_day % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(value % kTicksPerSecond / kTicksPerMillisecond);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (lpSystemTime == nullptr || lpFileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME& st = *lpSystemTime;
  using namespace std::chrono;
  const year_month_day ymd{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
  if (st.wYear < kFirstYear || st.wYear > kLastYear || !ymd.ok() || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count() + kDaysFrom1601To1970;
  const std::uint64_t seconds = static_cast<std::uint64_t>(days) * 86400 + st.wHour * 3600u +
                                st.wMinute * 60u + st.wSecond;
  *lpFileTime = MakeFileTime(seconds * kTicksPerSecond + st.wMilliseconds * kTicksPerMillisecond);
  return TRUE;
}

BOOL HostFileTimes(const std::string& host_path, FILETIME* creation, FILETIME* last_access,
                   FILETIME* last_write) {
  PinnedHostFile pinned;
  std::string path;
  if (const int pin_error = PinHostPath(host_path, false, &pinned, &path); pin_error != 0) {
    SetLastError(Win32ErrorFromErrno(pin_error));
    return FALSE;
  }
  struct statx sx;
  if (DescriptorStatx(path, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  const std::uint64_t written = FromStatx(sx.stx_mtime);
  std::uint64_t created = (sx.stx_mask & STATX_BTIME) ? FromStatx(sx.stx_btime) : written;
  DosAttrib kept;
  if (ReadDosAttrib(path, &kept) == 0 && kept.has_creation) created = kept.creation;
  if (creation != nullptr) *creation = MakeFileTime(created);
  if (last_access != nullptr) *last_access = MakeFileTime(FromStatx(sx.stx_atime));
  if (last_write != nullptr) *last_write = MakeFileTime(written);
  return TRUE;
}

BOOL SetHostFileTimes(const std::string& host_path, const FILETIME* creation,
                      const FILETIME* last_access, const FILETIME* last_write) {
  PinnedHostFile pinned;
  std::string path;
  if (const int pin_error = PinHostPath(host_path, true, &pinned, &path); pin_error != 0) {
    SetLastError(Win32ErrorFromErrno(pin_error));
    return FALSE;
  }
  if (last_access != nullptr || last_write != nullptr) {
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (last_access != nullptr) times[0] = UnixFromFileTime(FileTimeValue(*last_access));
    if (last_write != nullptr) times[1] = UnixFromFileTime(FileTimeValue(*last_write));
    if (DescriptorSetTimes(path, times) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
  }
  if (creation != nullptr) {
    DosAttrib kept;
    int error = ReadDosAttrib(path, &kept);
    const std::uint64_t wanted = FileTimeValue(*creation);
    // A creation time kept already is not written again.
    if (error == 0 && !(kept.has_creation && kept.creation == wanted)) {
      kept.has_creation = true;
      kept.creation = wanted;
      error = WriteDosAttrib(path, kept);
    }
    // Without extended attributes the volume has no place for a creation time we could set.
    if (error != 0 && error != ENOTSUP) {
      SetLastError(Win32ErrorFromErrno(error));
      return FALSE;
    }
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime) {
  std::string host;
  if (!HostPathOfHandle(hFile, &host)) return FALSE;
  return HostFileTimes(host, lpCreationTime, lpLastAccessTime, lpLastWriteTime);
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  std::string host;
  if (!HostPathOfHandle(hFile, &host)) return FALSE;
  return SetHostFileTimes(host, lpCreationTime, lpLastAccessTime, lpLastWriteTime);
}
