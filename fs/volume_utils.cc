#include <map>
#include <string>

#include "debug/debug_message.h"
#include "fs/native_file.h"
#include "platform/files/file_attributes.h"
#include "platform/files/volumes.h"
#include "platform/win_error.h"
#include "toolkit/os_read_write_semaphore.h"

namespace {

constexpr char kNtfs[] = "NTFS";
// The volume query's buffer for the file-system name: "NTFS" and its terminator.
constexpr DWORD kFsNameBufferSize = 5;
constexpr DWORD kVolumePathSize = 4096;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The next separator after `from`, or null.
char* NextSeparator(char* from) {
  for (char* p = from + 1; *p != '\0'; ++p) {
    if (IsSeparator(*p)) return p;
  }
  return nullptr;
}

constexpr size_t kMostMountsKept = 4096;

// A drive path ("c:..."), whose root is its first three characters.
bool IsDriveRooted(const char* path) { return path[0] != '\0' && path[1] == ':'; }

// The volume root whose answer is cached for `path`.
std::string VolumeRoot(const char* path) {
  const std::string text(path);
  if (text.size() >= 2 && text[1] == ':') return text.substr(0, 3);
  // A host path, absolute or from the current directory: the mount point that holds it, so each
  // mounted volume is asked for itself.
  char root[kVolumePathSize];
  if (!text.empty() && GetVolumePathNameA(path, root, sizeof root)) return root;
  return "/";
}

}  // namespace

bool ExistingDirectory(const char* path) {
  const DWORD before = GetLastError();
  const DWORD attributes = GetFileAttributesA(path);
  SetLastError(before);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int mkdirp(char* path) {
  if (path == nullptr || *path == '\0') return -1;
  // After a drive ("c:"), creation starts at the first separator past the drive.
  char* current = path;
  if (std::string(path + 1).find(':') != std::string::npos) {
    char* first = NextSeparator(path);
    if (first != nullptr) current = first;
  }
  for (;;) {
    char* next = NextSeparator(current);
    const char saved = next != nullptr ? *next : '\0';
    if (next != nullptr) *next = '\0';
    const BOOL made = KxCreateDirectory(path, nullptr);
    const DWORD error = GetLastError();
    // A plain file of that name also answers ERROR_ALREADY_EXISTS.
    const bool there = made || (error == ERROR_ALREADY_EXISTS && ExistingDirectory(path));
    if (next != nullptr) *next = saved;
    if (!there) {
      if (error == ERROR_ALREADY_EXISTS) SetLastError(ERROR_DIRECTORY);
      return -1;
    }
    if (next == nullptr) break;
    current = next;
  }
  return 0;
}

namespace {

std::map<std::string, FSType>& VolumeInfoMap() {
  static std::map<std::string, FSType>* map = new std::map<std::string, FSType>;  // lives to the end
  return *map;
}

std::map<MountIdentity, FSType>& MountInfoMap() {
  static std::map<MountIdentity, FSType>* map = new std::map<MountIdentity, FSType>;  // lives to the end
  return *map;
}

os_read_write_semaphore& VolumeInfoMapLock() {
  static os_read_write_semaphore* lock = new os_read_write_semaphore;
  return *lock;
}

}  // namespace

void ForgetFSTypes() {
  VolumeInfoMapLock().write_lock();
  VolumeInfoMap().clear();
  MountInfoMap().clear();
  VolumeInfoMapLock().write_unlock();
}

FSType findFSType(const char* path) {
  std::map<std::string, FSType>& static_VolumeInfoMap = VolumeInfoMap();
  // Host paths are kept by the mount that holds them, so that another volume mounted at the same
  // place later is asked for itself.
  std::map<MountIdentity, FSType>& static_MountInfoMap = MountInfoMap();
  os_read_write_semaphore& static_VolumeInfoMapLock = VolumeInfoMapLock();
  const char* asked = path != nullptr ? path : "/";
  MountIdentity mount;
  const bool by_mount = !IsDriveRooted(asked) && MountOfPath(asked, &mount);
  std::string root;
  if (!by_mount) root = VolumeRoot(asked);
  static_VolumeInfoMapLock.read_lock();
  if (by_mount) {
    auto it = static_MountInfoMap.find(mount);
    if (it != static_MountInfoMap.end()) {
      const FSType known = it->second;
      static_VolumeInfoMapLock.read_unlock();
      return known;
    }
  } else {
    auto it = static_VolumeInfoMap.find(root);
    if (it != static_VolumeInfoMap.end()) {
      const FSType known = it->second;
      static_VolumeInfoMapLock.read_unlock();
      return known;
    }
  }
  static_VolumeInfoMapLock.read_unlock();

  if (by_mount) root = VolumeRoot(asked);
  char fs_name[kFsNameBufferSize] = "";
  const BOOL queried = GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                             fs_name, sizeof fs_name);
  if (!queried) {
    fs_name[0] = '\0';
    if (DebugMessagesOn()) WriteDebugMessage("GetVolumeInformation() failed in QORAttributeFactory\n");
  }
  const FSType type = queried && std::string(fs_name) == kNtfs ? FSTYPE_NTFS : FSTYPE_OTHER;
  static_VolumeInfoMapLock.write_lock();
  if (by_mount) {
    // Identities of mounts gone stay behind; a table that grows past any likely number of
    // mounts starts again.
    if (static_MountInfoMap.size() >= kMostMountsKept) static_MountInfoMap.clear();
    static_MountInfoMap[mount] = type;
  } else {
    static_VolumeInfoMap[root] = type;
  }
  static_VolumeInfoMapLock.write_unlock();
  if (DebugMessagesOn()) WriteDebugMessage(std::string("Added filesystem ") + fs_name + " to cache\n");
  return type;
}
