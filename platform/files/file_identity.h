// The identity of a host file: values that tell one file from another and that the file's
// owner cannot choose. The mount, device and inode name the file; the change time moves on
// every change to the file's data or metadata and cannot be set back by any call a user has
// (utimensat sets the other times and moves it too). Two identities are equal only for the same
// file with no change between the two readings.
//
// The mount is the kernel's id of the mount, one never used again where the kernel has such
// ids (Linux 6.8 on), else its reusable one. It is part of the identity because volumes that
// cannot keep their own metadata (FAT) number their inodes afresh at each mount and keep
// no change time of their own (it is the write time, which the owner sets): an identity
// holds there only while the volume stays mounted. Nor longer than the kernel keeps the
// inode: the kernel's FAT, and fusefat unless mounted with -o noforget, give a file a new
// number when they load its inode again, and nothing else on such a volume tells a file from
// a look-alike its owner made. Any thread; failures return false with the last error set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// The unique mount id of Linux 6.8 (statx), which the C library's headers may not name yet.
inline constexpr unsigned kStatxUniqueMountId = 0x00004000U;

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changed = 0;  // ns since 1970
  std::uint64_t mount = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file open on `file`.
bool FileIdentityOfHandle(HANDLE file, FileIdentity* out);
// The identity of the host file `host_path` (a final symbolic link followed, as an open would).
bool FileIdentityOfHostPath(const std::string& host_path, FileIdentity* out);
