// os_time_period: a signed span of time, to the microsecond.
//
// A period is whole seconds and a microsecond part of the same sign (|part| < 1000000):
// os_time_period(5, -300000) is 4.7 s, kept as 4 s and 700000 us. to_hours(), to_minutes()
// and to_seconds() give whole units truncated toward zero. A default-constructed period is 0.
// Arithmetic that would leave the range of a 64-bit count of seconds throws
// os_time_toolkit_error.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

#include "platform/win_types.h"
#include "toolkit/os_time_toolkit_error.h"

class os_time_period {
 public:
  os_time_period();
  os_time_period(const __int64& seconds, long microseconds);

  // From a signed count of microseconds.
  static os_time_period from_microseconds(std::int64_t microseconds);

  __int64 to_hours() const { return seconds_ / 3600; }
  __int64 to_minutes() const { return seconds_ / 60; }
  __int64 to_seconds() const { return seconds_; }
  // The microsecond part, -999999 to 999999, with the sign of the period.
  long microseconds() const { return microseconds_; }
  // The whole span in microseconds; throws when it does not fit in 64 bits.
  std::int64_t to_microseconds() const;

  os_time_period operator-() const;
  os_time_period& operator+=(const os_time_period& other);
  os_time_period& operator-=(const os_time_period& other);
  friend os_time_period operator+(os_time_period a, const os_time_period& b) { return a += b; }
  friend os_time_period operator-(os_time_period a, const os_time_period& b) { return a -= b; }

  // Seconds and part share a sign, so the fields order as the spans do.
  friend auto operator<=>(const os_time_period&, const os_time_period&) = default;
  friend bool operator==(const os_time_period&, const os_time_period&) = default;

  // "[-]S.UUUUUU s", e.g. "-4.700000 s".
  void print(std::ostream& out) const;

 private:
  std::int64_t seconds_;
  std::int32_t microseconds_;
};

std::ostream& operator<<(std::ostream& out, const os_time_period& period);
