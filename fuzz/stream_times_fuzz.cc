// Reads a time of day or a time and date (chosen by the first byte) from arbitrary bytes; a
// value read streams back to itself with the same zone. Fields out of the toolkit's range are
// its error, passed through by the encodings.
#include <cstddef>
#include <cstdint>

#include "fuzz/value_stream_input.h"
#include "stream/object_stream.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    kxfuzz::CheckRoundTrip<os_time>(
        data + 1, size - 1, [] { return os_time(); },
        [](const os_time& a, const os_time& b) { return a == b; });
  } else {
    kxfuzz::CheckRoundTrip<os_time_and_date>(
        data + 1, size - 1, [] { return os_time_and_date(); },
        [](const os_time_and_date& a, const os_time_and_date& b) {
          return a.time() == b.time() && a.date().julian_day() == b.date().julian_day() &&
                 &a.time_zone() == &b.time_zone();
        });
  }
  return 0;
}
