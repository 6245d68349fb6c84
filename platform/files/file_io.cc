#include "platform/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/devices/device_io_control.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_ids.h"
#include "platform/files/file_object.h"
#include "platform/files/file_open.h"
#include "platform/files/file_times.h"
#include "platform/files/paths.h"
#include "platform/kernel/user_buffer.h"
#include "platform/nt/ntstatus.h"
#include "platform/win_error.h"

namespace {

std::uint64_t Join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Success leaves the last error as it was, as NT's calls on handles do; the few calls whose
// contract is to clear it (SetFilePointer, GetFileSize, CreateFileA) say so themselves.
BOOL Succeed() { return TRUE; }

ULONG DispositionOf(DWORD creation) {
  switch (creation) {
    case CREATE_NEW: return FILE_CREATE;
    case CREATE_ALWAYS: return FILE_OVERWRITE_IF;
    case OPEN_EXISTING: return FILE_OPEN;
    case OPEN_ALWAYS: return FILE_OPEN_IF;
    case TRUNCATE_EXISTING: return FILE_OVERWRITE;
  }
  return ~ULONG{0};
}

HANDLE OpenDevice(const std::string& target, DWORD access) {
  std::shared_ptr<HandleObject> device = OpenNtDevice(target, access);
  if (!device) return INVALID_HANDLE_VALUE;
  HANDLE handle = HandleTable::Add(std::move(device));
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// The file object of a handle that may do data I/O, or null with the last error set.
std::shared_ptr<FileObject> IoFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = GetFileObject(hFile);
  if (!file) return nullptr;
  if (file->IsDirectory()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return file;
}

// Whether the handle may move to `position` relative to `method`; the host's lseek.
bool Seek(int fd, LONGLONG distance, DWORD method, std::uint64_t* position) {
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  off_t base = 0;
  if (whence == SEEK_CUR) base = lseek(fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    base = fstat(fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if ((distance < 0 && -distance > base) || base + distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  const off_t result = lseek(fd, base + distance, SEEK_SET);
  if (result < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  *position = static_cast<std::uint64_t>(result);
  return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  // Truncating asks for the GENERIC_WRITE bit itself: FILE_WRITE_DATA alone does not do.
  if (lpFileName == nullptr ||
      (dwCreationDisposition == TRUNCATE_EXISTING && (dwDesiredAccess & GENERIC_WRITE) == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool trailing_separator = false;
  if (!CheckFileNameSyntax(lpFileName, &trailing_separator)) return INVALID_HANDLE_VALUE;
  ResolvedPath resolved;
  if (!ResolvePath(lpFileName, &resolved)) return INVALID_HANDLE_VALUE;
  // A name whose target is an NT object, not a host path: OpenNtDevice knows which targets are
  // devices (matching "\Device\" in any case) and refuses the rest as not found.
  if (resolved.host_path.empty()) return OpenDevice(resolved.device_target, dwDesiredAccess);
  if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  FileOpenRequest request;
  request.access = dwDesiredAccess;
  request.share = dwShareMode;
  request.trailing_separator = trailing_separator;
  request.disposition = DispositionOf(dwCreationDisposition);
  request.attributes = dwFlagsAndAttributes & 0xFFFF;
  if (lpSecurityAttributes != nullptr) request.security = lpSecurityAttributes->lpSecurityDescriptor;
  const std::string name(lpFileName);
  const bool device_path = name.rfind("\\\\.\\", 0) == 0;  // a volume such as \\.\C:
  if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) && !device_path) {
    request.options |= FILE_NON_DIRECTORY_FILE;
  }
  if (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) request.options |= FILE_OPEN_FOR_BACKUP_INTENT;
  if (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) request.options |= FILE_OPEN_REPARSE_POINT;
  if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
    request.options |= FILE_DELETE_ON_CLOSE;
    request.access |= DELETE;
  }
  std::shared_ptr<FileObject> file;
  ULONG_PTR information = 0;
  NTSTATUS status = OpenHostFile(resolved.host_path, request, &file, &information);
  if (!NT_SUCCESS(status)) {
    SetLastError(status == STATUS_OBJECT_NAME_COLLISION ? ERROR_FILE_EXISTS
                                                        : RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = HandleTable::Add(std::move(file));
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  const bool existed = information == FILE_OPENED || information == FILE_OVERWRITTEN;
  const bool says_existed = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(existed && says_existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAccess(FILE_READ_DATA) || !file->CanDoIo()) return Fail(ERROR_ACCESS_DENIED);
  if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return Fail(ERROR_NOACCESS);
  const int fd = file->FileDescriptor();
  const off_t start = lpOverlapped ? static_cast<off_t>(Join(lpOverlapped->OffsetHigh, lpOverlapped->Offset))
                                   : lseek(fd, 0, SEEK_CUR);
  if (start < 0) return Fail(SetLastErrorFromErrno());
  if (lpOverlapped != nullptr && nNumberOfBytesToRead != 0) {
    // A read at an offset given at or past the end fails, where one at the file pointer
    // succeeds with 0 bytes.
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(SetLastErrorFromErrno());
    if (S_ISREG(st.st_mode) && start >= st.st_size) return Fail(ERROR_HANDLE_EOF);
  }
  if (file->ReadBlocked(static_cast<std::uint64_t>(start), nNumberOfBytesToRead)) {
    return Fail(ERROR_LOCK_VIOLATION);
  }
  size_t done = 0;
  char* out = static_cast<char*>(lpBuffer);
  while (done < nNumberOfBytesToRead) {
    ssize_t n = pread(fd, out + done, nNumberOfBytesToRead - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SetLastErrorFromErrno());  // a buffer that cannot take it: ERROR_NOACCESS
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  lseek(fd, start + static_cast<off_t>(done), SEEK_SET);
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(done);
  return Succeed();
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAccess(FILE_WRITE_DATA | FILE_APPEND_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return Fail(ERROR_INVALID_USER_BUFFER);
  // The whole buffer is known readable before the first byte is written: a write either
  // happens or leaves the file as it was.
  if (!UserBufferReadable(lpBuffer, nNumberOfBytesToWrite)) return Fail(ERROR_NOACCESS);
  const int fd = file->FileDescriptor();
  off_t start;
  if (lpOverlapped) {
    start = static_cast<off_t>(Join(lpOverlapped->OffsetHigh, lpOverlapped->Offset));
  } else if (!file->HasAccess(FILE_WRITE_DATA)) {
    struct stat st;  // append only: always at the end
    start = fstat(fd, &st) == 0 ? st.st_size : -1;
  } else {
    start = lseek(fd, 0, SEEK_CUR);
  }
  if (start < 0) return Fail(SetLastErrorFromErrno());
  if (file->WriteBlocked(static_cast<std::uint64_t>(start), nNumberOfBytesToWrite)) {
    return Fail(ERROR_LOCK_VIOLATION);
  }
  size_t done = 0;
  const char* in = static_cast<const char*>(lpBuffer);
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = pwrite(fd, in + done, nNumberOfBytesToWrite - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lseek(fd, start + static_cast<off_t>(done), SEEK_SET);
      if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
      return Fail(n < 0 ? Win32ErrorFromErrno(errno) : ERROR_DISK_FULL);
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, start + static_cast<off_t>(done), SEEK_SET);
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
  return Succeed();
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  const LONGLONG distance =
      lpDistanceToMoveHigh ? static_cast<LONGLONG>(Join(static_cast<DWORD>(*lpDistanceToMoveHigh),
                                                        static_cast<DWORD>(lDistanceToMove)))
                           : static_cast<LONGLONG>(lDistanceToMove);
  std::uint64_t position = 0;
  if (!Seek(file->FileDescriptor(), distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) {
    *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  } else if (position > 0xFFFFFFFEULL) {
    // Without the high part the new position must fit in the low part.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  std::uint64_t position = 0;
  if (!Seek(file->FileDescriptor(), liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = static_cast<LONGLONG>(position);
  return Succeed();
}

BOOL SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAccess(FILE_WRITE_DATA)) return Fail(ERROR_ACCESS_DENIED);
  const off_t here = lseek(file->FileDescriptor(), 0, SEEK_CUR);
  if (here < 0 || ftruncate(file->FileDescriptor(), here) != 0) return Fail(SetLastErrorFromErrno());
  return Succeed();
}

BOOL FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  if (!file->HasAccess(FILE_WRITE_DATA | FILE_APPEND_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(file->FileDescriptor()) != 0) return Fail(SetLastErrorFromErrno());
  return Succeed();
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);  // INVALID_FILE_SIZE can be a real low part
  return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<FileObject> file = GetFileObject(hFile);
  if (!file) return FALSE;
  if (lpFileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(file->FileDescriptor(), &st) != 0) return Fail(SetLastErrorFromErrno());
  lpFileSize->QuadPart = S_ISDIR(st.st_mode) ? 0 : static_cast<LONGLONG>(st.st_size);
  return Succeed();
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION info) {
  std::shared_ptr<FileObject> file = GetFileObject(hFile);
  if (!file) return FALSE;
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD before = GetLastError();  // the metadata helpers below set it on success
  struct statx sx;
  if (statx(file->FileDescriptor(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return Fail(SetLastErrorFromErrno());
  }
  const bool directory = S_ISDIR(sx.stx_mode);
  // Attribute bits and times as the metadata layer keeps them (file_attributes.h, file_times.h).
  std::string host;
  if (!HostPathOfHandle(hFile, &host)) return FALSE;
  info->dwFileAttributes = HostFileAttributes(host);
  if (info->dwFileAttributes == INVALID_FILE_ATTRIBUTES ||
      !HostFileTimes(host, &info->ftCreationTime, &info->ftLastAccessTime, &info->ftLastWriteTime)) {
    return FALSE;
  }
  info->dwVolumeSerialNumber = VolumeSerialOf(sx.stx_dev_major, sx.stx_dev_minor);
  const std::uint64_t size = directory ? 0 : sx.stx_size;
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = sx.stx_nlink;
  const std::uint64_t index = FileIndexOf(file->FileDescriptor(), sx.stx_ino);
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  SetLastError(before);
  return Succeed();
}

BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  if (lpOverlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD result = file->Lock(Join(lpOverlapped->OffsetHigh, lpOverlapped->Offset),
                            Join(nNumberOfBytesToLockHigh, nNumberOfBytesToLockLow),
                            (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) != 0,
                            (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) == 0);
  return result == ERROR_SUCCESS ? Succeed() : Fail(result);
}

BOOL UnlockFileEx(HANDLE hFile, DWORD, DWORD nNumberOfBytesToUnlockLow,
                  DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<FileObject> file = IoFile(hFile);
  if (!file) return FALSE;
  if (lpOverlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD result = file->Unlock(Join(lpOverlapped->OffsetHigh, lpOverlapped->Offset),
                              Join(nNumberOfBytesToUnlockHigh, nNumberOfBytesToUnlockLow));
  return result == ERROR_SUCCESS ? Succeed() : Fail(result);
}

BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
              DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh) {
  OVERLAPPED where{};
  where.Offset = dwFileOffsetLow;
  where.OffsetHigh = dwFileOffsetHigh;
  return LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, &where);
}

BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh) {
  OVERLAPPED where{};
  where.Offset = dwFileOffsetLow;
  where.OffsetHigh = dwFileOffsetHigh;
  return UnlockFileEx(hFile, 0, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, &where);
}
