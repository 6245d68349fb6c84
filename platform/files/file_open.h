// The one open of files and directories behind CreateFileA and NtCreateFile.
//
// Both calls come here with NT terms (access mask, share mode, create disposition, create
// options) and a host path already resolved; the result is an NT status, which CreateFileA turns
// into its Win32 code. The share check against every other open of the file, in any process,
// happens before the open changes anything (an overwrite truncates only once it is admitted).
// Access is decided by the host: the descriptor is opened with the data access asked for, so a
// refusal is the host's permissions speaking; a process with CAP_DAC_OVERRIDE or
// CAP_DAC_READ_SEARCH (root) passes as NT's backup privilege lets a backup-intent open pass.
// The read-only attribute of a regular file (file_attributes.h) is NT's and no privilege passes
// it: an open for write or append data, an overwrite (STATUS_ACCESS_DENIED) and a delete on
// close (STATUS_CANNOT_DELETE) are refused; a supersede replaces the file and its bits (its
// owner or root lifts the bit first). The attributes given with a create, overwrite or supersede
// are set as NT sets them: an overwrite adds them to the file's own, a supersede leaves only
// them, and either is refused when it leaves out the file's hidden or system bit.
// Any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/files/file_object.h"
#include "platform/nt/ntstatus.h"
#include "platform/win_types.h"

struct FileOpenRequest {
  ACCESS_MASK access = 0;  // may hold generic rights and MAXIMUM_ALLOWED
  ULONG share = 0;         // FILE_SHARE_*
  ULONG disposition = 1;   // FILE_OPEN ... FILE_OVERWRITE_IF
  ULONG options = 0;       // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_DELETE_ON_CLOSE, ...
  ULONG attributes = 0;    // FILE_ATTRIBUTE_* of a file it creates
  // The name ended in a separator: only a directory may be opened or created by it (anything
  // else is STATUS_OBJECT_NAME_INVALID, as NT's file systems answer).
  bool trailing_separator = false;
  // The security descriptor of a file or directory it creates: a record of this layer's
  // layout (file_security.h) is applied to the new file; any other descriptor (an absolute
  // one, as InitializeSecurityDescriptor makes) leaves the host's defaults.
  const void* security = nullptr;
};

// Whether a disposition makes the file when it is not there (SUPERSEDE, CREATE, OPEN_IF,
// OVERWRITE_IF).
bool DispositionCreates(ULONG disposition);

// The specific rights that generic ones stand for on files.
ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access);

// Opens or creates `host_path`. On success *file is the new object and *information says what
// happened (FILE_OPENED, FILE_CREATED, FILE_OVERWRITTEN, ...).
NTSTATUS OpenHostFile(const std::string& host_path, const FileOpenRequest& request,
                      std::shared_ptr<FileObject>* file, ULONG_PTR* information);

// Admits a descriptor the caller opened another way (by file id) as a handle, with the same
// share check; takes ownership of `fd` whatever the result.
NTSTATUS AdmitHostFile(int fd, const std::string& host_path, const FileOpenRequest& request,
                       std::shared_ptr<FileObject>* file);
