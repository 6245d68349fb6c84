// Reads the schedule's time values from arbitrary bytes: the time-date list, the time-window
// list and a timed interval, the first input byte choosing which. A value read streams back to
// itself; damaged counts must not make the readers allocate beyond the input.
#include <cstddef>
#include <cstdint>
#include <list>

#include "fuzz/value_stream_input.h"
#include "stream/object_stream.h"
#include "types/time_date.h"
#include "types/time_window.h"
#include "types/timed_interval.h"

namespace {

bool SameDates(const std::list<CTimeDate>& a, const std::list<CTimeDate>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!(i->Value() == j->Value()) || !(i->Value().time() == j->Value().time()) ||
        !(i->Value().date() == j->Value().date()) ||
        &i->Value().time_zone() != &j->Value().time_zone()) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      kxfuzz::CheckRoundTrip<std::list<CTimeDate>>(
          data + 1, size - 1, [] { return std::list<CTimeDate>(); }, SameDates);
      break;
    case 1:
      kxfuzz::CheckRoundTrip<std::list<CTimeWindow>>(
          data + 1, size - 1, [] { return std::list<CTimeWindow>(); },
          [](const std::list<CTimeWindow>& a, const std::list<CTimeWindow>& b) { return a == b; });
      break;
    default:
      kxfuzz::CheckRoundTrip<CTimedInterval>(
          data + 1, size - 1, [] { return CTimedInterval(); },
          [](const CTimedInterval& a, const CTimedInterval& b) {
            return a == b && a.Interval() == b.Interval() &&
                   a.NextTime().Value().time() == b.NextTime().Value().time();
          });
      break;
  }
  return 0;
}
