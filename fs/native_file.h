// The file layer's native primitives: create, open, delete and rename files and directories
// through the NT native calls of "ntdll.dll", found at run time.
//
// Every open asks for backup intent and shares read, write and delete with every other open.
// Each Kx function sets the thread's last error before it returns: 0 on success, else the Win32
// code of the native failure (ERROR_PROC_NOT_FOUND when "ntdll.dll" lacks an entry point the
// function needs; nothing is called through a missing one). Nothing here logs, except the
// three fatal failures of ReadLockedFile, which are logged at level 2 and abort the process.
// Paths are in drive form ("c:\temp\x.dat") or host form; a path whose full form is longer
// than 242 characters fails before any native call. Any thread may call any function.
#pragma once

#include "platform/kernel/win_security.h"
#include "platform/win_types.h"

// The native name of a path: "\DosDevices\" and its full path (drive letter in upper case),
// as UTF-16 in `wide` (a buffer of `size` bytes). 1 when it fits, else 0 with the last error:
// ERROR_INVALID_NAME when the path is not well-formed UTF-8 (an over-long form, a lone lead or
// continuation byte, a surrogate: bytes are never read as characters they do not spell),
// ERROR_FILENAME_EXCED_RANGE otherwise.
int GetFullFileName(const char* path, unsigned short* wide, unsigned long size);

// Opens an existing file or directory with `desiredAccess` and the NT create options given
// (FILE_OPEN_FOR_BACKUP_INTENT is always added). INVALID_HANDLE_VALUE on failure.
HANDLE KxOpenFile(const char* path, unsigned long desiredAccess, unsigned long createOptions);

// Creates one directory (its parent must exist); an existing one fails with
// ERROR_ALREADY_EXISTS. `sa` may give a security descriptor and inheritance. Non-zero on
// success.
BOOL KxCreateDirectory(const char* path, SECURITY_ATTRIBUTES* sa);

// Deletes a file (isDirectory 0) or an empty directory (non-zero); the name goes when the last
// handle of the file, in any process, closes. The wrong kind fails (ERROR_ACCESS_DENIED for a
// directory given as a file, ERROR_DIRECTORY for a file given as a directory).
BOOL KxDeleteFile2(const char* path, int isDirectory);
BOOL KxDeleteFile(const char* path);       // KxDeleteFile2(path, 0)
BOOL KxRemoveDirectory(const char* path);  // KxDeleteFile2(path, 1)

// Renames `from` to `to` in one step, replacing an existing file `to`.
BOOL KxMoveFile(const char* from, const char* to);

// Opens, for reading, the file whose 8-byte id (GetFileInformationByHandle's file index) is
// *fileId on drive `drive`. 1 and *handle on success, else 0.
int KxOpenByFileId(void** handle, LARGE_INTEGER* fileId, char drive);

// Cancels the pending I/O of a handle. Non-zero on success.
BOOL KxCancelIo(void* handle);

// Copies up to `length` bytes at `offset` of an open file into `buffer` through a read-only
// view of the file, which other handles' byte-range locks do not stop. 1 with *bytesRead set
// (the length cut at the end of the file); 0 with ERROR_HANDLE_EOF when offset is at or beyond
// the end. A failure to get the size, create the mapping or map the view is logged and ends
// the process (abort: no exit handlers, no destructors).
int ReadLockedFile(void* file, void* buffer, unsigned int length, __int64 offset,
                   unsigned long* bytesRead);

// Creates every directory of `path` that does not exist yet (backslashes and slashes both
// separate). The text is changed while it runs and restored. 0 when all exist afterwards, -1
// otherwise (the last error tells why: ERROR_DIRECTORY when a file that is not a directory
// stands where one must be).
int mkdirp(char* path);

// After KxCreateDirectory(path) failed with ERROR_ALREADY_EXISTS: whether what exists is a
// directory. NT answers a create over a plain file with the same code, so the callers that take
// ERROR_ALREADY_EXISTS as "the directory is there" ask. Leaves the last error as it was.
bool ExistingDirectory(const char* path);

// Whether the volume that holds a path is NTFS (can keep the NT metadata).
enum FSType { FSTYPE_NTFS = 0, FSTYPE_OTHER = 1 };

// The FSType of the volume holding `path`, remembered per volume root for the life of the
// process (changes to a volume after its first query go unnoticed). The root of a drive path is its first
// three characters as written ("c:\" and "C:\" are two roots); of a host path, the mount point
// holding it; of anything else, "/". A volume that cannot be queried is FSTYPE_OTHER.
FSType findFSType(const char* path);
// Forgets every remembered answer, so that the next findFSType of each root asks its volume
// again (a test that counts the queries starts from nothing).
void ForgetFSTypes();
