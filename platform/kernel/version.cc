#include "platform/kernel/version.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace {

constexpr char kNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr DWORD kDefaultMajor = 4;
constexpr DWORD kDefaultMinor = 0;
constexpr DWORD kDefaultBuild = 1381;
constexpr DWORD kMaxVersionPart = 0xFFFF;
constexpr DWORD kMaxValueBytes = 256;

// A string value of HKLM\key; false when the key or value is missing or not a string.
bool ReadString(const char* key, const char* name, std::string* out) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data(kMaxValueBytes);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = REG_NONE;
  const LONG rc = RegQueryValueExA(handle, name, nullptr, &type, data.data(), &size);
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  const char* text = reinterpret_cast<const char*>(data.data());
  out->assign(text, strnlen(text, size));
  return true;
}

// "A.B[.C]" with `parts` decimal numbers of at most 65535 each, nothing else.
bool ParseParts(std::string_view text, size_t parts, DWORD* values) {
  for (size_t i = 0; i < parts; ++i) {
    if (i > 0) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), values[i]);
    if (error != std::errc() || end == text.data() || values[i] > kMaxVersionPart) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
  }
  return text.empty();
}

void CopyServiceText(const std::string& text, OSVERSIONINFOA* info) {
  const size_t n = std::min(text.size(), sizeof(info->szCSDVersion) - 1);
  std::memcpy(info->szCSDVersion, text.data(), n);
  info->szCSDVersion[n] = '\0';
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  OSVERSIONINFOA answer{};
  answer.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  std::string version, build, service;
  if (ReadString(kNtKey, "CurrentVersion", &version)) {
    DWORD parts[2];
    DWORD number = 0;
    if (!ParseParts(version, 2, parts)) return Fail(ERROR_INVALID_DATA);
    if (ReadString(kNtKey, "CurrentBuildNumber", &build) && !ParseParts(build, 1, &number)) {
      return Fail(ERROR_INVALID_DATA);
    }
    answer.dwPlatformId = VER_PLATFORM_WIN32_NT;
    answer.dwMajorVersion = parts[0];
    answer.dwMinorVersion = parts[1];
    answer.dwBuildNumber = number;
    if (ReadString(kNtKey, "CSDVersion", &service)) CopyServiceText(service, &answer);
  } else if (ReadString(kWindowsKey, "VersionNumber", &version)) {
    DWORD parts[3];
    if (!ParseParts(version, 3, parts) || parts[0] > 0xFF || parts[1] > 0xFF) return Fail(ERROR_INVALID_DATA);
    answer.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    answer.dwMajorVersion = parts[0];
    answer.dwMinorVersion = parts[1];
    answer.dwBuildNumber = (parts[0] << 24) | (parts[1] << 16) | parts[2];
    if (ReadString(kWindowsKey, "SubVersionNumber", &service)) CopyServiceText(service, &answer);
  } else {
    answer.dwPlatformId = VER_PLATFORM_WIN32_NT;
    answer.dwMajorVersion = kDefaultMajor;
    answer.dwMinorVersion = kDefaultMinor;
    answer.dwBuildNumber = kDefaultBuild;
  }
  *info = answer;
  return TRUE;
}
