#include "platform/files/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files/dos_devices.h"
#include "platform/win_error.h"

namespace {

constexpr std::string_view kDevicePrefix = "//./";
constexpr std::string_view kLiteralPrefix = "//?/";
constexpr std::string_view kNtDosDevicesPrefix = "/?" "?/";  // split: "??/" would read as a trigraph
// What NT takes for wildcards, never part of a file's name.
constexpr std::string_view kWildcards = "*?<>\"|";
constexpr std::string_view kUncPrefix = "//";
constexpr std::string_view kDosDevicesPrefix = "/dosdevices/";

std::string Slashed(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The components of `rest` below a root, "." dropped and ".." taken back, never above the root.
std::vector<std::string> RootedComponents(std::string_view rest) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    pos = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string CurrentDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

// Resolves a device (or drive) NAME followed by `rest` (slashed, possibly empty).
bool ResolveDevice(std::string_view name, std::string_view rest, ResolvedPath* out) {
  std::string target;
  if (name.empty() || !LookupDosDevice(name, &target)) {
    SetLastError(IsDriveName(name) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::vector<std::string> parts = RootedComponents(rest);
  out->host_path.clear();
  out->device_target.clear();
  if (!target.empty() && target[0] == '\\') {
    out->device_target = target;
    if (!parts.empty()) out->device_target += "\\" + Join(parts, '\\');
    return true;
  }
  out->host_path = target;
  if (!parts.empty()) {
    if (out->host_path.back() != '/') out->host_path += '/';
    out->host_path += Join(parts, '/');
  }
  return true;
}

// Splits "NAME/rest" (after a device prefix) into the name and the rest.
bool ResolveNamed(std::string_view s, ResolvedPath* out) {
  size_t slash = s.find('/');
  std::string_view name = s.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  // A drive name directly followed by a file name ("C:x") names the drive's root as well.
  if (name.size() > 2 && IsDriveName(name.substr(0, 2))) {
    rest = s.substr(2);
    name = name.substr(0, 2);
  }
  return ResolveDevice(name, rest, out);
}

// Each drive's host directory (and its real path when that differs), for the reverse mapping.
struct DriveRoot {
  char letter;
  std::string dir;
};

std::vector<DriveRoot> DriveRoots() {
  std::vector<DriveRoot> roots;
  const std::shared_ptr<const std::vector<DosDeviceEntry>> table = DosDeviceTable();
  for (const DosDeviceEntry& entry : *table) {
    const std::string& target = entry.target;
    if (!IsDriveName(entry.name) || target.empty() || target[0] != '/' || !FollowsDosDevice(entry)) continue;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry.name[0])));
    roots.push_back({letter, target});
    if (entry.real_target.empty() || entry.real_target == target) continue;
    // A link on the way to the drive's directory may have changed since the read: resolved
    // again here (the rare case of a drive whose directory is reached through a link).
    char real[PATH_MAX];
    if (realpath(target.c_str(), real) != nullptr && target != real) roots.push_back({letter, real});
  }
  return roots;
}

// True when `dir` is `path` or one of its ancestors; *rest is then what follows it.
bool Holds(const std::string& dir, const std::string& path, std::string_view* rest) {
  if (dir == "/") {
    *rest = std::string_view(path).substr(1);
    return true;
  }
  if (path.compare(0, dir.size(), dir) != 0) return false;
  if (path.size() == dir.size()) {
    *rest = {};
    return true;
  }
  if (path[dir.size()] != '/') return false;
  *rest = std::string_view(path).substr(dir.size() + 1);
  return true;
}

}  // namespace

bool IsDrivePath(std::string_view path) {
  return path.size() >= 2 && IsDriveName(path.substr(0, 2));
}

std::string NormalHostPath(std::string_view path) {
  std::vector<std::string> parts = RootedComponents(Slashed(path));
  return "/" + Join(parts, '/');
}

bool CheckFileNameSyntax(std::string_view name, bool* trailing_separator) {
  if (trailing_separator != nullptr) *trailing_separator = false;
  const std::string s = Slashed(name);
  std::string_view rest = s;
  bool bare_prefix_refused = false;
  if (rest.starts_with(kLiteralPrefix) || rest.starts_with(kNtDosDevicesPrefix)) {
    rest.remove_prefix(kLiteralPrefix.size());
    bare_prefix_refused = true;
  } else if (rest.starts_with(kDevicePrefix)) {
    rest.remove_prefix(kDevicePrefix.size());
  } else if (StartsWithNoCase(rest, kDosDevicesPrefix)) {
    rest.remove_prefix(kDosDevicesPrefix.size());
  }
  if ((bare_prefix_refused && rest.empty()) || rest.find_first_of(kWildcards) != std::string_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (trailing_separator != nullptr && rest.size() > 1 && rest.back() == '/') {
    const std::string_view before = rest.substr(0, rest.size() - 1);
    const bool drive_root = before.size() == 2 && IsDriveName(before);
    *trailing_separator = !drive_root && before.find_first_not_of('/') != std::string_view::npos;
  }
  return true;
}

bool ResolvePath(std::string_view path, ResolvedPath* out) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string s = Slashed(path);
  // "\\?\" only asks NT not to parse what follows: the rest is an ordinary full path.
  if (s.starts_with(kLiteralPrefix)) {
    if (s.size() == kLiteralPrefix.size()) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    s.erase(0, kLiteralPrefix.size());
    if (StartsWithNoCase(s, "unc/")) {
      SetLastError(ERROR_BAD_NETPATH);
      return false;
    }
  }
  if (s.starts_with(kNtDosDevicesPrefix)) {
    if (s.size() == kNtDosDevicesPrefix.size()) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    return ResolveNamed(std::string_view(s).substr(kNtDosDevicesPrefix.size()), out);
  }
  if (s.starts_with(kDevicePrefix)) return ResolveNamed(std::string_view(s).substr(4), out);
  if (s.starts_with(kUncPrefix) && s.size() > 2 && s[2] != '/') {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  if (StartsWithNoCase(s, kDosDevicesPrefix)) {
    return ResolveNamed(std::string_view(s).substr(kDosDevicesPrefix.size()), out);
  }
  if (IsDrivePath(s)) return ResolveDevice(std::string_view(s).substr(0, 2), std::string_view(s).substr(2), out);
  out->device_target.clear();
  if (s[0] == '/') {
    out->host_path = s;
  } else {
    out->host_path = CurrentDirectory();
    if (out->host_path.back() != '/') out->host_path += '/';
    out->host_path += s;
  }
  return true;
}

bool ResolvePath(std::string_view path, std::string* host_path) {
  ResolvedPath resolved;
  if (!ResolvePath(path, &resolved)) return false;
  if (resolved.host_path.empty()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  *host_path = std::move(resolved.host_path);
  return true;
}

bool HostToDrivePath(std::string_view host_path, std::string* drive_path) {
  const std::string path = NormalHostPath(host_path);
  const DriveRoot* best = nullptr;
  std::string_view best_rest;
  std::vector<DriveRoot> roots = DriveRoots();
  for (const DriveRoot& root : roots) {
    std::string_view rest;
    if (!Holds(root.dir, path, &rest)) continue;
    // The longest directory wins; between equals, the first letter.
    if (best == nullptr || root.dir.size() > best->dir.size() ||
        (root.dir.size() == best->dir.size() && root.letter < best->letter)) {
      best = &root;
      best_rest = rest;
    }
  }
  if (best == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string out(1, best->letter);
  out += ":\\";
  for (char c : best_rest) out += c == '/' ? '\\' : c;
  *drive_path = std::move(out);
  return true;
}

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpFileName[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const std::string s = Slashed(lpFileName);
  const bool trailing = s.back() == '/';
  std::string full;
  if (s.starts_with(kDevicePrefix)) {
    full = lpFileName;
  } else if (s.starts_with(kUncPrefix) && s.size() > 2 && s[2] != '/') {
    SetLastError(ERROR_BAD_NETPATH);
    return 0;
  } else if (IsDrivePath(s) || StartsWithNoCase(s, kDosDevicesPrefix)) {
    std::string_view rest = s;
    if (!IsDrivePath(rest)) rest.remove_prefix(kDosDevicesPrefix.size());
    if (!IsDrivePath(rest)) {
      // \DosDevices\NAME of a device that is not a drive: its own name is its full path.
      full = lpFileName;
    } else {
      std::vector<std::string> parts = RootedComponents(rest.substr(2));
      full = std::string(rest.substr(0, 2)) + "\\" + Join(parts, '\\');
      if (trailing && !parts.empty()) full += '\\';
    }
  } else {
    std::string host = s[0] == '/' ? s : CurrentDirectory() + "/" + s;
    if (!HostToDrivePath(host, &full)) return 0;
    if (trailing && full.back() != '\\') full += '\\';
  }
  const DWORD needed = static_cast<DWORD>(full.size() + 1);
  if (lpBuffer == nullptr || nBufferLength < needed) return needed;
  std::memcpy(lpBuffer, full.c_str(), needed);
  if (lpFilePart != nullptr) {
    size_t last = full.find_last_of('\\');
    bool has_name = last != std::string::npos && last + 1 < full.size();
    *lpFilePart = has_name ? lpBuffer + last + 1 : nullptr;
  }
  return needed - 1;
}
