// Win32 attribute bits of files and directories, kept on the host's file systems.
//
// How each bit is kept:
//   FILE_ATTRIBUTE_READONLY    no write permission bit (owner, group or other) in the mode;
//   FILE_ATTRIBUTE_DIRECTORY   the file's type;
//   FILE_ATTRIBUTE_COMPRESSED  the inode's compression flag (FS_COMPR_FL), where the volume has
//                              one; set and cleared only through FSCTL_SET_COMPRESSION;
//   the other kept bits        (HIDDEN, SYSTEM, ARCHIVE, TEMPORARY, OFFLINE,
//                              NOT_CONTENT_INDEXED) in the "user.DOSATTRIB" extended
//                              attribute, which also keeps a creation time the host cannot
//                              set (see file_times.h).
// A file with none of the bits reads as FILE_ATTRIBUTE_NORMAL.
//
// All calls may come from any thread; failures return the documented value with the thread's
// last error set (Win32 codes), and a success leaves the last error as it was, as on NT. A volume without extended attributes keeps only READONLY and
// DIRECTORY: asking it to keep another bit fails with ERROR_NOT_SUPPORTED and changes nothing.
#pragma once

#include <string>

#include "platform/files/file_flags.h"
#include "platform/win_types.h"

// The bits kept in "user.DOSATTRIB".
constexpr DWORD kDosAttribBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                 FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether a host file of mode `st_mode` reads as FILE_ATTRIBUTE_READONLY (no write bit at all).
// For a regular file the bit is NT's and holds for every caller, root included: its data cannot
// be written or overwritten and its name cannot be deleted (file_open.h, file_object.h), though
// it may be renamed or superseded. A directory's bit only reads so.
bool ReadOnlyMode(unsigned st_mode);
// The same for a regular file only.
bool ReadOnlyFileMode(unsigned st_mode);

// The attribute bits of a file or directory; INVALID_FILE_ATTRIBUTES on failure
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ...).
DWORD GetFileAttributesA(LPCSTR lpFileName);

// Sets READONLY and the DOSATTRIB bits to those of dwFileAttributes. Setting READONLY takes
// every write permission bit; clearing it gives write permission to the owner and to no one
// else. Other bits (DIRECTORY, NORMAL, COMPRESSED, and the sparse, reparse or encryption bits a
// record from NT may carry) are not set this way and are passed over, as on NT.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

// The same on a host path (a file descriptor's /proc/self/fd/N path included), for the handle
// calls of the file layer.
DWORD HostFileAttributes(const std::string& host_path);
BOOL SetHostFileAttributes(const std::string& host_path, DWORD attributes);

// "/proc/self/fd/N" for the file or directory behind an open handle; false with
// ERROR_INVALID_HANDLE when the handle is not an open file.
bool HostPathOfHandle(HANDLE handle, std::string* host_path);
