// Plants arbitrary bytes as a registry value of an arbitrary type and reads it back with every
// typed reader of CRegistry: none may read past the bytes stored, and each either fails with its
// empty value or yields a value the stored bytes can hold. The prefix is a scratch directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "config/registry_access.h"

namespace {

const std::string kKey = "SOFTWARE\\KxFuzz";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string prefix = "/tmp/kx_fuzz_registry_" + std::to_string(getpid());
  setenv("KESTRIX_PREFIX", prefix.c_str(), 1);
  CRegistry::CreateKey(HKEY_LOCAL_MACHINE, kKey);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DWORD type = data[0] % 12;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    std::abort();
  }
  RegSetValueExA(key, "v", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);

  std::string text;
  if (CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "v", text)) {
    if (text.size() > bytes.size() || bytes.compare(0, text.size(), text) != 0) std::abort();
  } else if (!text.empty()) {
    std::abort();
  }
  std::list<std::string> list;
  if (CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "v", list)) {
    std::size_t total = 0;
    for (const std::string& s : list) total += s.size() + 1;
    if (total > bytes.size() + 1) std::abort();
  } else if (!list.empty()) {
    std::abort();
  }
  std::uint64_t q = 0;
  if (!CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "v", q) && q != 0) std::abort();
  std::uint32_t d = 0;
  if (!CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "v", d) && d != 0) std::abort();
  return 0;
}
