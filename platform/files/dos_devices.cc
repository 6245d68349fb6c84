#include "platform/files/dos_devices.h"

#include <dirent.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/paths.h"
#include "platform/prefix.h"
#include "platform/win_error.h"

namespace {

constexpr char kDeviceDirectory[] = "dosdevices";
// Longest name kept: one directory entry.
constexpr size_t kMaxNameLength = NAME_MAX;

// The stored form of a name; false for a name that cannot be one directory entry.
bool StoredName(std::string_view name, std::string* stored) {
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.' ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return false;
  }
  stored->assign(name);
  if (IsDriveName(name)) (*stored)[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return true;
}

bool DeviceDirectory(std::string* dir) {
  const Prefix* prefix = Prefix::Get();
  if (prefix == nullptr) return false;
  *dir = prefix->Path(kDeviceDirectory);
  return true;
}

bool ReadLink(const std::string& path, std::string* text) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  text->assign(buf, static_cast<size_t>(n));
  return true;
}

// Points `link` at `target`, replacing any previous link in one step.
bool ReplaceLink(const std::string& dir, const std::string& stored, const std::string& target) {
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    SetLastErrorFromErrno();
    return false;
  }
  char suffix[2 * sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
  // Names beginning with "." are never device names, so the staging link is never listed.
  const std::string staging = dir + "/.define-" + suffix;
  if (symlink(target.c_str(), staging.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (rename(staging.c_str(), (dir + "/" + stored).c_str()) != 0) {
    SetLastErrorFromErrno();
    unlink(staging.c_str());
    return false;
  }
  return true;
}

// The stored form of a definition's target, as LookupDosDevice reports it.
bool StoredTarget(DWORD flags, const char* target, std::string* stored) {
  if (flags & DDD_RAW_TARGET_PATH) {
    stored->assign(target);
    return !stored->empty();
  }
  if (target[0] == '\0' || !ResolvePath(target, stored)) return false;
  *stored = NormalHostPath(*stored);
  return true;
}

bool RemoveDefinition(DWORD flags, const std::string& dir, const std::string& stored,
                      const char* target) {
  const std::string link = dir + "/" + stored;
  std::string current;
  if (!LookupDosDevice(stored, &current)) return false;
  if (target != nullptr) {
    std::string wanted;
    if (!StoredTarget(flags, target, &wanted)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    bool match = (flags & DDD_EXACT_MATCH_ON_REMOVE) ? current == wanted : current.starts_with(wanted);
    if (!match) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
  }
  if (unlink(link.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

DWORD CopyMultiString(const std::vector<std::string>& strings, LPSTR buffer, DWORD max) {
  size_t needed = 1;
  for (const std::string& s : strings) needed += s.size() + 1;
  if (buffer == nullptr || needed > max) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  char* p = buffer;
  for (const std::string& s : strings) {
    std::memcpy(p, s.c_str(), s.size() + 1);
    p += s.size() + 1;
  }
  *p = '\0';
  return static_cast<DWORD>(needed);
}

}  // namespace

bool IsDriveName(std::string_view name) {
  if (name.size() != 2 || name[1] != ':') return false;
  const char letter = name[0];
  return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

bool LookupDosDevice(std::string_view name, std::string* target) {
  std::string dir, stored, text;
  if (!StoredName(name, &stored) || !DeviceDirectory(&dir) || !ReadLink(dir + "/" + stored, &text) ||
      text.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (text[0] == '\\') {
    *target = std::move(text);
  } else {
    *target = NormalHostPath(text[0] == '/' ? text : dir + "/" + text);
  }
  return true;
}

std::vector<std::string> ListDosDevices() {
  std::vector<std::string> names;
  std::string dir;
  if (!DeviceDirectory(&dir)) return names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = readdir(d)) {
    std::string stored;
    if (!StoredName(entry->d_name, &stored) || stored != entry->d_name) continue;
    struct stat st;
    const bool is_link = entry->d_type == DT_LNK ||
                         (entry->d_type == DT_UNKNOWN && lstat((dir + "/" + stored).c_str(), &st) == 0 &&
                          S_ISLNK(st.st_mode));
    if (is_link) names.push_back(stored);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
  constexpr DWORD kKnownFlags =
      DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM;
  std::string stored, dir;
  if ((dwFlags & ~kKnownFlags) != 0 || lpDeviceName == nullptr || !StoredName(lpDeviceName, &stored)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!DeviceDirectory(&dir)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (dwFlags & DDD_REMOVE_DEFINITION) return RemoveDefinition(dwFlags, dir, stored, lpTargetPath) ? TRUE : FALSE;
  std::string target;
  if (lpTargetPath == nullptr || !StoredTarget(dwFlags, lpTargetPath, &target)) {
    if (lpTargetPath == nullptr || lpTargetPath[0] == '\0') SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ReplaceLink(dir, stored, target) ? TRUE : FALSE;
}

DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
  if (lpDeviceName == nullptr) {
    std::vector<std::string> names = ListDosDevices();
    for (std::string& name : names) {
      if (IsDriveName(name)) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    std::sort(names.begin(), names.end());
    return CopyMultiString(names, lpTargetPath, ucchMax);
  }
  std::string target;
  if (!LookupDosDevice(lpDeviceName, &target)) return 0;
  return CopyMultiString({target}, lpTargetPath, ucchMax);
}
