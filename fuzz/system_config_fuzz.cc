// Reads a system configuration (configuration entries and shares) from arbitrary bytes; a value
// read streams back to itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "config/system_config.h"
#include "fuzz/value_stream_input.h"
#include "stream/object_stream.h"

namespace {

bool SameShare(const CShare& a, const CShare& b) {
  return a.ValueName == b.ValueName && a.NetName == b.NetName && a.Type == b.Type &&
         a.Remark == b.Remark && a.Permissions == b.Permissions && a.MaxUses == b.MaxUses &&
         a.CurrentUses == b.CurrentUses && a.Path == b.Path && a.ACL == b.ACL;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::CheckRoundTrip<CNTSystemConfig>(
      data, size, [] { return CNTSystemConfig(); },
      [](const CNTSystemConfig& a, const CNTSystemConfig& b) {
        return a.ConfigEntries == b.ConfigEntries && a.Shares.size() == b.Shares.size() &&
               std::equal(a.Shares.begin(), a.Shares.end(), b.Shares.begin(), SameShare);
      });
  return 0;
}
