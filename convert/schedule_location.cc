#include "convert/schedule_location.h"

#include "platform/registry/registry.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Reads one value of the product's key into the 100-byte buffer: true with its text when the
// key opens and the value, with its NUL, fits.
bool ReadProductValue(const char* name, std::string* text) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  char buffer[kRegistryValueBuffer] = {};
  DWORD type = 0;
  DWORD size = kRegistryValueBuffer;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  // The text ends at its NUL; a value stored without one ends with the bytes returned.
  text->assign(buffer, size);
  std::string::size_type nul = text->find('\0');
  if (nul != std::string::npos) text->resize(nul);
  return true;
}

}  // namespace

std::string JoinInstallPath(const std::string& install, const std::string& name) {
  const bool install_ends = !install.empty() && IsSeparator(install.back());
  const bool name_starts = !name.empty() && IsSeparator(name.front());
  if (install.empty() || name.empty() || install_ends || name_starts) return install + name;
  return install + "\\" + name;
}

std::string ScheduleFileName() {
  std::string install;
  if (!ReadProductValue(kInstallPathValue, &install)) install = kDefaultInstallPath;
  std::string name;
  if (ReadProductValue(kScheduleFileValue, &name)) return JoinInstallPath(install, name);
  return install + kDefaultScheduleSuffix;
}
