// The NT native file calls of "ntdll.dll", reached by GetModuleHandleA("ntdll.dll") and
// GetProcAddress (modules.h) or called directly.
//
// NtCreateFile opens through the one open of platform/files/file_open.h, so its handles are
// file handles like CreateFileA's, in the one handle table. Names:
//   "\DosDevices\X:\..." or "\??\X:\..."  a path through the prefix's dosdevices/ (the drive's
//                                         letter in either case); "\DosDevices\X:" is the volume
//   "\Device\..."                         an NT device (device_io_control.h)
//   relative, with RootDirectory          below that open directory; one starting with a
//                                         backslash is STATUS_OBJECT_NAME_INVALID
// With OBJ_CASE_INSENSITIVE each name component that does not exist as written matches an
// entry of its directory that differs only in ASCII case. FILE_OPEN_BY_FILE_ID takes an 8-byte
// file id as the name, relative to a volume handle or after "\DosDevices\X:" (file_ids.h); like
// every relative name, a relative id starting with a backslash unit is refused.
//
// Results are NT statuses; on success the I/O status block holds STATUS_SUCCESS and what was
// done. Any thread.
#pragma once

#include "platform/nt/nt_types.h"
#include "platform/win_types.h"

NTSTATUS NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);

// Closes a handle of any kind (STATUS_INVALID_HANDLE when it is not open).
NTSTATUS NtClose(HANDLE Handle);

// FileDispositionInformation: a non-zero DeleteFile marks the file for deletion when its last
// handle closes (zero takes the mark back). FileRenameInformation: renames in one step, an
// existing target replaced only with ReplaceIfExists (STATUS_OBJECT_NAME_COLLISION otherwise);
// the new name is native, relative to RootDirectory, or a bare name in the same directory.
// Both need DELETE access on the handle. Other classes: STATUS_INVALID_INFO_CLASS.
NTSTATUS NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                              PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass);

// Cancels the handle's pending I/O. Every I/O of this layer completes before its call returns,
// so nothing is ever pending and an open handle gives STATUS_SUCCESS.
NTSTATUS NtCancelIoFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock);

// Points the counted string at a NUL-terminated UTF-16 text (or makes it empty for null).
void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
