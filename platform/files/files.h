// Win32 file operations on names: MoveFileExA.
//
// Names are read through the path resolver (platform/paths.h). Results are BOOL with the
// calling thread's last error set on failure, as Win32 does.
#pragma once

#include <string>

#include "platform/files/host_walk.h"
#include "platform/win_types.h"

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;
constexpr DWORD MOVEFILE_CREATE_HARDLINK = 0x00000010;
constexpr DWORD MOVEFILE_FAIL_IF_NOT_TRACKABLE = 0x00000020;

// Renames `lpExistingFileName` to `lpNewFileName` in one step (rename(2)): the new name refers
// to the old file or the moved one, never to a partial copy. The source is opened for DELETE
// through the share records (file_open.h) and renamed through that open (FileObject::Rename), as
// NT moves a file:
// - another open of the source that does not share delete, in any process of the prefix, fails
//   the move with ERROR_SHARING_VIOLATION (an open for attributes only does not);
// - without MOVEFILE_REPLACE_EXISTING an existing target fails with ERROR_ALREADY_EXISTS and is
//   left alone; with it a file is replaced, but not a directory, a read-only file or a file that
//   is open (ERROR_ACCESS_DENIED, nothing changed); a directory may replace a file;
// - a directory with anything open below it is not moved (ERROR_ACCESS_DENIED);
// - a move of a name onto itself succeeds and changes nothing;
// - a symbolic link is moved as itself.
// - Across file systems it fails with ERROR_NOT_SAME_DEVICE and never copies, even with
//   MOVEFILE_COPY_ALLOWED, so a move is all or nothing.
// - MOVEFILE_WRITE_THROUGH also flushes the directories involved to disk (best effort: once
//   the rename is done, the move is reported as done).
// - MOVEFILE_DELAY_UNTIL_REBOOT and MOVEFILE_CREATE_HARDLINK fail with ERROR_NOT_SUPPORTED;
//   other unknown flags and a null name with ERROR_INVALID_PARAMETER.
// A missing source fails with ERROR_FILE_NOT_FOUND, a missing target directory with
// ERROR_PATH_NOT_FOUND.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);

// For the rest of the platform layer: renames host path `from` to `to` in one step, replacing
// an existing target only when `replace`; both paths are walked (host_walk.h). 0 on success,
// else -1 with errno set (EEXIST for a target that may not be replaced).
int HostRename(const std::string& from, const std::string& to, bool replace);
// The same between two walked places.
int HostRenameAt(const HostPlace& from, const HostPlace& to, bool replace);
// Flushes the place's directory to disk (its entries: a rename into it survives a power cut
// once this returned 0). 0 or an errno value.
int SyncHostDirectory(const HostPlace& place);
