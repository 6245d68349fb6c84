// ScopedKey: an open registry key, closed when the object goes out of scope. Used by the
// registry access layer, which opens a key for one job and closes it again.
#pragma once

#include <string>

#include "platform/registry/registry.h"

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  // Opens an existing key with the given rights.
  bool Open(HKEY root, const std::string& subkey, REGSAM access) {
    return RegOpenKeyExA(root, subkey.c_str(), 0, access, &key_) == ERROR_SUCCESS;
  }
  // Creates the key and any missing keys above it, or opens it; all access, non-volatile.
  bool Create(HKEY root, const std::string& subkey) {
    DWORD disposition = 0;
    return RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key_, &disposition) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};
