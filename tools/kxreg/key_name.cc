#include "tools/kxreg/key_name.h"

#include <strings.h>

namespace {

struct RootName {
  const char* full;
  const char* abbreviation;
  HKEY handle;
};

const RootName kRootNames[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
};

bool SameName(std::string_view a, const char* b) {
  return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

bool ParseKeyName(std::string_view text, KeyNameForm form, KeyName* out) {
  const size_t cut = text.find('\\');
  const std::string_view root = text.substr(0, cut);
  for (const RootName& r : kRootNames) {
    if (!SameName(root, r.full) && !SameName(root, r.abbreviation)) continue;
    KeyName name;
    name.root = r.handle;
    name.display = r.full;
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    while (!rest.empty()) {
      const size_t next = rest.find('\\');
      const std::string_view part = rest.substr(0, next);
      // Only the last component may be empty on the command line: "HKCU\x\" but not "HKCU\x\\".
      if (part.empty() && form == KeyNameForm::kCommandLine && next != std::string_view::npos) return false;
      if (!part.empty()) {
        if (!name.subkey.empty()) name.subkey += '\\';
        name.subkey += part;
      }
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    if (!name.subkey.empty()) name.display = ChildName(name.display, name.subkey);
    *out = std::move(name);
    return true;
  }
  return false;
}

std::string ChildName(const std::string& parent, const std::string& name) { return parent + "\\" + name; }
