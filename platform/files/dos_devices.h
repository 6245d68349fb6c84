// DOS device names: the symbolic links in the prefix's dosdevices/ directory.
//
// A name is one directory entry: drive names ("C:", "z:") are kept in lower case so that the
// letter matches without regard to case; other names ("Ip", an adapter's name) are kept as
// written and match exactly. A link whose target begins with a backslash is a raw NT target
// ("\Device\Ip"); any other target is a host path. A definition replaces the previous one
// atomically (there is no stack of definitions); removing a name removes it. A host-path
// definition is a link like any other to the host-path walker's rule (host_walk.h): one that
// belongs to neither root nor the effective user, and is not one the prefix starts with
// (c: -> ../drive_c, z: -> /), is not followed; to this process the name is undefined, and
// HostWalkRefusal() names the link and its owner. Root does not follow another user's drive.
//
// DefineDosDeviceA and QueryDosDeviceA set the calling thread's last error on failure:
// ERROR_INVALID_PARAMETER for a bad name or flags, ERROR_FILE_NOT_FOUND for an undefined name or
// a target that does not match on removal, ERROR_INSUFFICIENT_BUFFER when the answer does not
// fit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

constexpr DWORD DDD_RAW_TARGET_PATH = 0x00000001;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x00000002;
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x00000004;
constexpr DWORD DDD_NO_BROADCAST_SYSTEM = 0x00000008;

// Defines `lpDeviceName` as `lpTargetPath`, or removes its definition with
// DDD_REMOVE_DEFINITION. Without DDD_RAW_TARGET_PATH the target is a path (drive or host form)
// and is stored as the host path it resolves to; with it, the text is stored as given. On
// removal a null target removes whatever is defined; otherwise the definition must equal the
// target (DDD_EXACT_MATCH_ON_REMOVE) or begin with it.
BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath);

// Writes the target of `lpDeviceName` as a multi-string (the target, NUL, NUL) and returns the
// characters stored, both NULs included. With a null name, lists every defined name, each
// NUL-terminated, followed by one more NUL; drive names are listed in upper case ("C:").
// Returns 0 on failure.
DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);

// For the rest of the platform layer.
//
// The lookups below read dosdevices/ once and keep what they read while the directory stays
// the same (its device, inode, mtime and ctime, one statx per call): a definition changes the
// directory, so the next lookup after a change, in any process, reads it again. A read made
// while the directory's last change is younger than the granularity of its timestamps is not
// kept, as a second change within that granularity could leave the timestamps as they were.

// True when `name` is a drive name: one ASCII letter and a colon.
bool IsDriveName(std::string_view name);

// The definition of `name`: a raw NT target as written, or a host path made absolute and
// lexically normal. False with ERROR_FILE_NOT_FOUND when undefined (or the prefix is unusable)
// or not followed (above; HostWalkRefusal() then says why, and is empty otherwise).
bool LookupDosDevice(std::string_view name, std::string* target);

// Every defined name, in byte order, as stored (drive names in lower case).
std::vector<std::string> ListDosDevices();

// One definition as the lookups give it: the stored name, its target (as LookupDosDevice
// gives it) and, for a host-path target, that path with every link resolved as the read of
// the directory found it (empty when it could not be resolved).
struct DosDeviceEntry {
  std::string name;
  std::string target;
  std::string real_target;
  std::string link;   // the link's own path
  uid_t owner = 0;    // and owner
  nlink_t names = 1;  // and number of names
  bool stock = false;  // one of the definitions a prefix starts with
};

// Whether this process follows the definition (above).
bool FollowsDosDevice(const DosDeviceEntry& entry);

// Every definition, sorted by name; never null. The table is shared and never changes.
std::shared_ptr<const std::vector<DosDeviceEntry>> DosDeviceTable();

// While one of these lives, the calling thread's lookups answer from the one state of
// dosdevices/ that the first of them found, so that the steps of one call agree (a path put in
// drive form and the resolution of that drive use the same definitions) and the directory is
// looked at once. Nests; for the span of one call, not longer.
class DosDeviceCallScope {
 public:
  DosDeviceCallScope();
  ~DosDeviceCallScope();
  DosDeviceCallScope(const DosDeviceCallScope&) = delete;
  DosDeviceCallScope& operator=(const DosDeviceCallScope&) = delete;
};

// How many times this process has read dosdevices/ itself (for tests of the kept read).
std::uint64_t DosDeviceDirectoryReads();
