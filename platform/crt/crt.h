// C runtime stand-ins: temporary names, access tests and case-insensitive comparison.
//
// Paths are read through the path resolver (platform/paths.h), so "c:\temp" is the prefix's
// drive_c/temp. Failures return what the C runtime returns and set errno.
#pragma once

#include <string>

// A new file name in a temporary directory, reserved by creating the file (O_EXCL, not through
// a link, mode 0600, then the prefix's ownership rules when the file is inside the prefix), so
// that no other process can take it. The file stays open in the process until it ends or
// removes the file, and the process's later opens of the name reach only that file
// (platform/crt/temp_file.h). The directory is the first of these that is a writable directory:
// `dir`, $TMP, $TMPDIR, /tmp, the current directory. The name is the directory as the caller
// wrote it (drive form stays drive form), a separator, `prefix` and six random letters or
// digits. Returns a string to release with free(), or null with errno set (EINVAL for a prefix
// holding a separator, otherwise the reason the last directory could not be used).
char* _tempnam(const char* dir, const char* prefix);

// The directory _tempnam(dir, ...) would use now: the first of its candidates that is a
// writable directory, as written (*chosen) and as a host path (*host). False with errno (the
// last candidate's reason) when there is none. Nothing is created.
bool TempnamDirectory(const char* dir, std::string* chosen, std::string* host);

// 0 when `path` exists and allows `mode`: 0 existence, 2 write, 4 read, 6 read and write.
// Otherwise -1 with errno (ENOENT for a missing file or undefined drive, EACCES, EINVAL for
// another mode). A read-only file is not writable for anyone, root included, as on NT.
int _access(const char* path, int mode);

// Compares two NUL-terminated strings with the ASCII letters folded to lower case: 0 when
// equal, otherwise negative or positive as the first differing byte orders.
int _strcmpi(const char* a, const char* b);
