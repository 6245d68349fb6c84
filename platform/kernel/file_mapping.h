// Win32 file mappings and their views.
//
// CreateFileMappingA with INVALID_HANDLE_VALUE as the file makes a mapping backed by the
// paging file: a named one is shared by every process of the prefix (see sync_objects.h for
// the name space and lifetime of named objects) and starts zero-filled. When the name already
// exists the call opens it and sets the last error to ERROR_ALREADY_EXISTS (else
// ERROR_SUCCESS); the existing mapping keeps its size and the size asked for is ignored. A
// paging-file mapping of size 0 fails with ERROR_INVALID_PARAMETER.
// Given a file handle, the mapping covers that file (size 0: the file's size; a larger size
// extends the file when the protection allows writing).
//
// MapViewOfFile maps dwNumberOfBytesToMap bytes (0: to the end) from the offset, which must
// be a multiple of the page size (ERROR_MAPPED_ALIGNMENT otherwise). A view keeps its mapping
// alive after the mapping's handle is closed, as on Windows; UnmapViewOfFile takes the
// address MapViewOfFile returned.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/kernel/handle_table.h"
#include "platform/win_error.h"
#include "platform/kernel/win_security.h"
#include "platform/win_types.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD SEC_COMMIT = 0x08000000;

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                          DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCSTR lpName);
HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

// Which incarnation of a named paging-file mapping `hFileMappingObject` stands for: a text that
// every process holding that mapping gets alike and that no mapping made before or after it
// under any name has, in this boot or another (platform/kernel/named_object.h). A program that
// keeps something about a mapping's contents across its own runs tells by it whether the
// mapping it finds is the one it knew. Empty, with ERROR_INVALID_HANDLE, for a handle that is
// no named paging-file mapping.
std::string MappingIncarnation(HANDLE hFileMappingObject);

// Takes a lock of this process on that same mapping (NamedObject::LockForProcess), for a program
// that must be the only one of its kind to work on the mapping: 0 when this process holds it;
// EAGAIN when another does, with *holder its pid (0 when it cannot be told); EBADF for a handle
// that is no named paging-file mapping; else the host's errno.
int LockMappingForProcess(HANDLE hFileMappingObject, pid_t* holder);
