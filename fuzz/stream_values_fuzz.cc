// Reads a string, a byte buffer or a path (chosen by the first byte) from arbitrary bytes; a
// value read streams back to itself, and no input allocates beyond what the file holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/value_stream_input.h"
#include "mem/buffer.h"
#include "stream/object_stream.h"
#include "types/qor_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;
  switch (data[0] % 3) {
    case 0:
      kxfuzz::CheckRoundTrip<std::string>(
          rest, rest_size, [] { return std::string("seed"); },
          [](const std::string& a, const std::string& b) { return a == b; });
      break;
    case 1:
      kxfuzz::CheckRoundTrip<CBuffer>(
          rest, rest_size, [] { return CBuffer(); },
          [](const CBuffer& a, const CBuffer& b) { return a == b; });
      break;
    default:
      kxfuzz::CheckRoundTrip<CQORPath>(
          rest, rest_size, [] { return CQORPath(true); },
          [](const CQORPath& a, const CQORPath& b) {
            return a == b && a.FWSlash() == b.FWSlash() && a.Text() == b.Text();
          });
      break;
  }
  return 0;
}
