#include "config/registry_access.h"

#include <string_view>
#include <vector>

#include "config/registry_key.h"

namespace {

constexpr DWORD kDwordSize = 4;
constexpr DWORD kQwordSize = 8;

// Reads a value of at most `capacity` bytes. False when the key cannot be opened, the value is
// missing or does not fit.
bool QueryValue(HKEY root, const std::string& subkey, const std::string& name,
                BYTE* buffer, DWORD capacity, DWORD* type, DWORD* size) {
  ScopedKey key;
  if (!key.Open(root, subkey, KEY_QUERY_VALUE)) return false;
  *size = capacity;
  return RegQueryValueExA(key.get(), name.c_str(), nullptr, type, buffer, size) ==
         ERROR_SUCCESS;
}

// Little-endian number from the first `size` bytes.
std::uint64_t FromLittleEndian(const BYTE* bytes, DWORD size) {
  std::uint64_t value = 0;
  for (DWORD i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

void ToLittleEndian(std::uint64_t value, BYTE* bytes, DWORD size) {
  for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

bool ReadDword(HKEY root, const std::string& subkey, const std::string& name, DWORD* out) {
  BYTE bytes[kDwordSize] = {};
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (!QueryValue(root, subkey, name, bytes, sizeof bytes, &type, &size)) return false;
  if (type != REG_DWORD) return false;
  *out = static_cast<DWORD>(FromLittleEndian(bytes, size));
  return true;
}

bool WriteValue(HKEY root, const std::string& subkey, const std::string& name, DWORD type,
                const BYTE* data, DWORD size) {
  ScopedKey key;
  if (!key.Open(root, subkey, KEY_SET_VALUE)) return false;
  RegSetValueExA(key.get(), name.c_str(), 0, type, data, size);
  return true;
}

bool WriteDword(HKEY root, const std::string& subkey, const std::string& name, DWORD value) {
  BYTE bytes[kDwordSize];
  ToLittleEndian(value, bytes, sizeof bytes);
  return WriteValue(root, subkey, name, REG_DWORD, bytes, sizeof bytes);
}

}  // namespace

bool CRegistry::CreateKey(HKEY root, const std::string& subkey) {
  ScopedKey key;
  return key.Create(root, subkey);
}

bool CRegistry::DeleteKey(HKEY root, const std::string& subkey) {
  std::list<std::string> names;
  EnumKey(root, subkey, names);
  for (const std::string& name : names) DeleteKey(root, subkey + "\\" + name);
  return RegDeleteKeyA(root, subkey.c_str()) == ERROR_SUCCESS;
}

bool CRegistry::EnumKey(HKEY root, const std::string& subkey, std::list<std::string>& names) {
  names.clear();
  ScopedKey key;
  if (!key.Open(root, subkey, KEY_READ)) return false;
  char name[kRegistryEnumNameSize];
  for (DWORD index = 0;; ++index) {
    DWORD length = kRegistryEnumNameSize;
    if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, length);
  }
  return !names.empty();
}

bool CRegistry::GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                            std::uint16_t& out) {
  out = 0;
  DWORD value = 0;
  if (!ReadDword(root, subkey, name, &value)) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool CRegistry::GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                            std::uint32_t& out) {
  out = 0;
  DWORD value = 0;
  if (!ReadDword(root, subkey, name, &value)) return false;
  out = value;
  return true;
}

bool CRegistry::GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                            bool& out) {
  out = false;
  DWORD value = 0;
  if (!ReadDword(root, subkey, name, &value)) return false;
  out = value != 0;
  return true;
}

bool CRegistry::GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                            std::uint64_t& out) {
  out = 0;
  BYTE bytes[kQwordSize] = {};
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (!QueryValue(root, subkey, name, bytes, sizeof bytes, &type, &size)) return false;
  if (type != REG_BINARY) return false;
  out = FromLittleEndian(bytes, size);
  return true;
}

bool CRegistry::GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                            std::string& out) {
  out.clear();
  char buffer[kRegistryStringBufferSize];
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (!QueryValue(root, subkey, name, reinterpret_cast<BYTE*>(buffer), sizeof buffer, &type,
                  &size)) {
    return false;
  }
  std::string_view bytes(buffer, size);
  out.assign(bytes.substr(0, bytes.find('\0')));
  return true;
}

bool CRegistry::GetKeyValue(HKEY root, const std::string& subkey, const std::string& name,
                            std::list<std::string>& out) {
  out.clear();
  ScopedKey key;
  if (!key.Open(root, subkey, KEY_QUERY_VALUE)) return false;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::vector<BYTE> data(size);
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, data.data(), &size) !=
          ERROR_SUCCESS ||
      type != REG_MULTI_SZ) {
    return false;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), size);
  if (bytes.empty()) return true;
  // The first string is taken even when empty; each later one only while the byte after the
  // previous string's zero is not itself zero.
  std::size_t start = 0;
  do {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    out.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  } while (start < bytes.size() && bytes[start] != '\0');
  return true;
}

bool CRegistry::SetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::uint16_t value) {
  return WriteDword(root, subkey, name, value);
}

bool CRegistry::SetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::uint32_t value) {
  return WriteDword(root, subkey, name, value);
}

bool CRegistry::SetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::uint64_t value) {
  BYTE bytes[kQwordSize];
  ToLittleEndian(value, bytes, sizeof bytes);
  return WriteValue(root, subkey, name, REG_BINARY, bytes, sizeof bytes);
}

bool CRegistry::SetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::string value) {
  // The reader takes at most 100 bytes with the terminating zero; a longer value would read
  // back as missing, so it is refused rather than stored.
  if (value.size() >= kRegistryStringBufferSize) return false;
  return WriteValue(root, subkey, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                    static_cast<DWORD>(value.size() + 1));
}

bool CRegistry::SetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::list<std::string> value) {
  std::string buffer;
  for (const std::string& s : value) {
    buffer += s;
    buffer += '\0';
  }
  buffer += '\0';
  WriteValue(root, subkey, name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(buffer.data()),
             static_cast<DWORD>(buffer.size()));
  return true;
}
