// Win32 calls on file handles: CreateFileA and the reads, writes, pointer moves, sizes, locks
// and information of an open file.
//
// CreateFileA opens through the one open of file_open.h, so share modes and byte-range locks
// hold between all processes; "\\.\NAME" of a DOS device whose raw target is an NT device
// ("\Device\Ip") opens that device (device_io_control.h). A directory opens only with
// FILE_FLAG_BACKUP_SEMANTICS. I/O is synchronous: FILE_FLAG_OVERLAPPED is refused with
// ERROR_NOT_SUPPORTED, and an OVERLAPPED given to ReadFile or WriteFile only supplies the offset.
// A read or write over a range that another handle has locked fails with ERROR_LOCK_VIOLATION,
// as NT's locks are mandatory. A failure sets the thread's last error; a success leaves it as
// it was, as on NT, except where a call says otherwise (CreateFileA, SetFilePointer,
// GetFileSize). Any thread may call; a handle's file pointer is shared by its users as on Win32.
#pragma once

#include "platform/files/file_flags.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/win_security.h"
#include "platform/win_types.h"

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// Opens or creates a file, directory or device. CREATE_NEW on an existing file fails with
// ERROR_FILE_EXISTS; CREATE_ALWAYS and OPEN_ALWAYS on one succeed with ERROR_ALREADY_EXISTS,
// every other success sets the last error to ERROR_SUCCESS. TRUNCATE_EXISTING without the
// GENERIC_WRITE bit fails with ERROR_INVALID_PARAMETER and touches nothing. A directory opened
// without FILE_FLAG_BACKUP_SEMANTICS fails with ERROR_ACCESS_DENIED, whatever the disposition.
// A new (or overwritten) file gets the attribute bits asked for (file_attributes.h), where the
// volume can keep them. Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Reads at the file pointer (or the OVERLAPPED's offset) and advances it; at the end of the
// file it succeeds with 0 bytes, but a read at an OVERLAPPED offset at or past the end fails
// with ERROR_HANDLE_EOF. A null buffer fails with ERROR_NOACCESS.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// Writes all the bytes or none: a null buffer fails with ERROR_INVALID_USER_BUFFER, and a
// buffer that cannot be read to its end with ERROR_NOACCESS before anything is written.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// Moves the file pointer; with lpDistanceToMoveHigh the distance is 64 bits and the new
// position's high part is stored there. Returns the new position's low part, or
// INVALID_SET_FILE_POINTER with the last error (ERROR_NEGATIVE_SEEK before the start); as that
// value can be a real low part, success sets the last error to ERROR_SUCCESS.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
// Cuts or extends the file at the file pointer.
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);

// The size's low part (high part in *lpFileSizeHigh); INVALID_FILE_SIZE with a non-zero last
// error on failure, and the last error ERROR_SUCCESS on success.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);

// Attributes, times, volume serial, size, links and the 64-bit file index (file_ids.h).
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// Byte-range locks, held for the handle (the offset comes from the OVERLAPPED). Without
// LOCKFILE_FAIL_IMMEDIATELY the call waits until the range is free.
BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                  DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);
BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
              DWORD nNumberOfBytesToLockLow, DWORD nNumberOfBytesToLockHigh);
BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh,
                DWORD nNumberOfBytesToUnlockLow, DWORD nNumberOfBytesToUnlockHigh);
