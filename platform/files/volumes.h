// Volumes: GetVolumeInformationA.
//
// A volume is the host file system holding the root asked about. Its file-system name is
// "NTFS" when it can keep the NT metadata of the file layer, that is user extended attributes
// and POSIX ACLs (ext4, xfs, btrfs, tmpfs and the like; probed on the root, not guessed from
// the type); otherwise the host's name for it, with the FAT family reported as "FAT".
// Failures set the last error: a root that does not exist gives ERROR_PATH_NOT_FOUND, an answer
// that does not fit a buffer ERROR_BAD_LENGTH; a success leaves the last error as it was, as on
// NT. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x00000008;
constexpr DWORD FILE_FILE_COMPRESSION = 0x00000010;
constexpr DWORD FILE_SUPPORTS_OBJECT_IDS = 0x00010000;

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer,
                           DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                           LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);

// The root of the volume that holds `lpszFileName`, with a trailing separator: for a host path
// the mount point holding it ("/", "/mnt/usb/"); for a drive path the drive's root ("C:\"), or
// the drive form of a mount point below it on the way to the path. The path need not exist (its
// nearest existing directory decides). FALSE with ERROR_FILENAME_EXCED_RANGE when the answer
// does not fit.
BOOL GetVolumePathNameA(LPCSTR lpszFileName, LPSTR lpszVolumePathName, DWORD cchBufferLength);

// For the rest of the platform layer: the file-system name of the volume holding the host
// path (see above); false with errno set when the path cannot be examined.
bool VolumeTypeName(const std::string& host_path, std::string* name);

// Which mount holds the file a path names (any form ResolvePath reads; the nearest existing
// directory above it when the file is not there), for caches of answers about volumes. Two
// paths on the same mounted volume give the same identity; a volume mounted again, or another
// one mounted in its place, gives another. The kernel's unique mount id is used where it has one
// (never reused); otherwise the mount id, which the kernel reuses once a mount is gone, with a
// count of the changes of the mount table that this process has seen (it watches the table),
// so that an identity never outlives its mount. With the device as well. False with errno
// for a path that names no host file (an NT device) or when nothing on the way can be
// examined.
struct MountIdentity {
  std::uint64_t mount = 0;
  std::uint64_t device = 0;
  std::uint64_t table_changes = 0;  // 0 with a unique mount id
  bool operator<(const MountIdentity& o) const {
    if (mount != o.mount) return mount < o.mount;
    if (device != o.device) return device < o.device;
    return table_changes < o.table_changes;
  }
};
bool MountOfPath(const char* path, MountIdentity* out);
