// Reads an address from arbitrary bytes; a value read streams back to itself.
#include <cstddef>
#include <cstdint>

#include "fuzz/value_stream_input.h"
#include "stream/object_stream.h"
#include "types/qor_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::CheckRoundTrip<CQORAddress>(
      data, size, [] { return CQORAddress(0); },
      [](const CQORAddress& a, const CQORAddress& b) {
        return a == b && a.Path() == b.Path() && a.NetNumString() == b.NetNumString() &&
               !(a < b) && !(b < a);
      });
  return 0;
}
