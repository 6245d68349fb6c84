#include "platform/crt/temp_name.h"

#include <cstring>

#include "platform/files/paths.h"

std::string TempNameDirectory(std::string_view dir) {
  std::string caller_dir(dir);
  if (caller_dir.empty() || caller_dir.back() == '/' || caller_dir.back() == '\\' ||
      (IsDrivePath(caller_dir) && caller_dir.size() == 2)) {
    return caller_dir;
  }
  const bool windows_form = IsDrivePath(dir) || dir.find('\\') != std::string_view::npos;
  caller_dir += windows_form ? '\\' : '/';
  return caller_dir;
}

bool IsTempName(std::string_view leaf, std::string_view prefix) {
  if (leaf.size() != prefix.size() + kTempNameRandomCharacters || !leaf.starts_with(prefix)) return false;
  for (char c : leaf.substr(prefix.size())) {
    if (c == '\0' || std::strchr(kTempNameCharacters, c) == nullptr) return false;
  }
  return true;
}
