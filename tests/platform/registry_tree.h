// Removes a registry key with everything below it, so that a test can start from no key at all
// whatever tests ran before it in the same process. A missing key is not an error.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace kxtest {

inline void DeleteRegistryTree(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const std::string& child : children) DeleteRegistryTree(root, path + "\\" + child);
  RegDeleteKeyA(root, path.c_str());
}

}  // namespace kxtest
