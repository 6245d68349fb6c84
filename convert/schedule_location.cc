#include "convert/schedule_location.h"

#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

enum class Read { kValue, kMissing, kFailed };

// A value that is not there to be used: the key or the value is missing, or the value does not
// fit the buffer. Anything else is a failure of the store, which must not pass for a missing
// value: the defaults would then name another file than the registry does.
bool Missing(LONG result) { return result == ERROR_FILE_NOT_FOUND || result == ERROR_MORE_DATA; }

// Reads one value of the product's key into the 100-byte buffer: its text when the key opens
// and the value, with its NUL, fits.
Read ReadProductValue(const char* name, std::string* text, LONG* failure) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE, &key);
  if (result == ERROR_SUCCESS) {
    char buffer[kRegistryValueBuffer] = {};
    DWORD type = 0;
    DWORD size = kRegistryValueBuffer;
    result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS) {
      // The text ends at its NUL; a value stored without one ends with the bytes returned.
      text->assign(buffer, size);
      std::string::size_type nul = text->find('\0');
      if (nul != std::string::npos) text->resize(nul);
      return Read::kValue;
    }
  }
  if (Missing(result)) return Read::kMissing;
  *failure = result;
  return Read::kFailed;
}

}  // namespace

std::string JoinInstallPath(const std::string& install, const std::string& name) {
  const bool install_ends = !install.empty() && IsSeparator(install.back());
  const bool name_starts = !name.empty() && IsSeparator(name.front());
  if (install.empty() || name.empty() || install_ends || name_starts) return install + name;
  return install + "\\" + name;
}

LONG ScheduleFileName(std::string* schedule) {
  LONG failure = ERROR_SUCCESS;
  std::string install;
  const Read install_read = ReadProductValue(kInstallPathValue, &install, &failure);
  if (install_read == Read::kFailed) return failure;
  if (install_read == Read::kMissing) install = kDefaultInstallPath;
  std::string name;
  const Read name_read = ReadProductValue(kScheduleFileValue, &name, &failure);
  if (name_read == Read::kFailed) return failure;
  *schedule = name_read == Read::kValue ? JoinInstallPath(install, name) : install + kDefaultScheduleSuffix;
  return ERROR_SUCCESS;
}

std::string ScheduleFileNameFailure(LONG failure) {
  return IsRegistryStoreFailure(failure) ? RegistryStoreError() : Win32ErrorText(static_cast<DWORD>(failure));
}
