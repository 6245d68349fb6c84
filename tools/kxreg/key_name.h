// Registry key names as kxreg and .reg files write them: a root (HKEY_LOCAL_MACHINE or HKLM,
// HKEY_CURRENT_USER or HKCU, HKEY_USERS or HKU, HKEY_CLASSES_ROOT or HKCR, HKEY_CURRENT_CONFIG
// or HKCC, in any case), then optionally "\" and a subkey path.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

struct KeyName {
  HKEY root = nullptr;
  std::string subkey;   // "SOFTWARE\x", without leading, trailing or doubled backslashes
  std::string display;  // "HKEY_LOCAL_MACHINE\SOFTWARE\x"
};

// How strictly a name is read. On the command line, as reg.exe reads it, the name starts with
// the root and has no empty component, though it may end in one backslash. In a .reg file
// empty components are passed over.
enum class KeyNameForm { kCommandLine, kRegFile };

// False when the text does not begin with a known root or breaks the form's rules.
bool ParseKeyName(std::string_view text, KeyNameForm form, KeyName* out);

// The name of a subkey of `parent`.
std::string ChildName(const std::string& parent, const std::string& name);
