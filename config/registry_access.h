// CRegistry: typed access to the registry, as static operations that each open the key they
// need, do one job and close it again. No state, no logging, nothing thrown; every operation
// answers with a bool and every reader first empties its output and leaves it empty on failure.
//
// Storage of each type:
//   16-bit, 32-bit  REG_DWORD, 4 bytes little-endian (a 16-bit value zero-extended; read back as
//                   the low 16 bits). Read only as REG_DWORD of at most 4 bytes.
//   bool            read only, as a REG_DWORD of at most 4 bytes; non-zero is true.
//   64-bit          REG_BINARY, 8 bytes little-endian. Read only from REG_BINARY of up to 8
//                   bytes, a shorter value landing in the low-order bytes.
//   string          REG_SZ with one terminating zero. Read as any type of at most 100 bytes,
//                   up to the first zero byte, so a stored string holds at most 99 characters;
//                   the writer refuses a longer one (false, nothing written).
//   list of strings REG_MULTI_SZ: each string and its zero, then one more zero. Read only as
//                   REG_MULTI_SZ; an empty string inside a list ends it.
// Subkeys are enumerated with an 80-character name buffer; the first failure ends the
// enumeration. The list-of-CShare overloads are defined with CShare (config/share.h).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/registry/registry.h"

class CShare;

class CRegistry {
 public:
  CRegistry() = default;

  // Creates the key and any missing keys above it (or opens it), all access, non-volatile.
  static bool CreateKey(HKEY root, const std::string& subkey);
  // Removes the key with its whole subtree; the answer says whether the key itself is gone.
  static bool DeleteKey(HKEY root, const std::string& subkey);
  // Lists the immediate subkeys' names; false when the key cannot be opened or has none.
  static bool EnumKey(HKEY root, const std::string& subkey, std::list<std::string>& names);

  static bool GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                          std::uint16_t& out);
  static bool GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                          std::uint32_t& out);
  static bool GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                          std::uint64_t& out);
  static bool GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                          bool& out);
  static bool GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                          std::string& out);
  static bool GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                          std::list<std::string>& out);
  // Reads the shares stored as the subkeys of subkey\name.
  static bool GetKeyValue(HKEY root, std::string subkey, std::string name,
                          std::list<CShare>& out);

  // The key must exist. False when it cannot be opened for setting values (or, for a string,
  // when it has 100 or more characters); whether the value then got stored is not checked.
  static bool SetKeyValue(HKEY root, std::string subkey, std::string name, std::uint16_t value);
  static bool SetKeyValue(HKEY root, std::string subkey, std::string name, std::uint32_t value);
  static bool SetKeyValue(HKEY root, std::string subkey, std::string name, std::uint64_t value);
  static bool SetKeyValue(HKEY root, std::string subkey, std::string name, std::string value);
  // Always true, also when nothing could be written.
  static bool SetKeyValue(HKEY root, std::string subkey, std::string name,
                          std::list<std::string> value);
  // Writes each share as the subkey subkey\name\ValueName, creating the keys it needs.
  static bool SetKeyValue(HKEY root, std::string subkey, std::string name,
                          std::list<CShare> value);
};

// Limits of the stored forms.
constexpr std::uint32_t kRegistryStringBufferSize = 100;  // bytes, terminating zero included
constexpr std::uint32_t kRegistryEnumNameSize = 80;       // characters, terminating zero included
