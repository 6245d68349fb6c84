// Feeds arbitrary bytes to the .reg reader: it may refuse them but must not crash, and what it
// accepts must write out and read back as the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<RegFileKey> keys;
  std::string error;
  if (!ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), &keys, &error)) return 0;
  std::string text;
  if (!FormatRegFile(keys, &text, &error)) return 0;  // a name with a line break
  std::vector<RegFileKey> again;
  if (!ParseRegFile(text, &again, &error) || again.size() != keys.size()) std::abort();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (again[i].path != keys[i].path || again[i].values.size() != keys[i].values.size()) std::abort();
    for (size_t j = 0; j < keys[i].values.size(); ++j) {
      const RegFileValue& a = keys[i].values[j];
      const RegFileValue& b = again[i].values[j];
      if (a.name != b.name || a.remove != b.remove || (!a.remove && (a.type != b.type || a.data != b.data))) {
        std::abort();
      }
    }
  }
  return 0;
}
