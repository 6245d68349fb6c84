// os_time_and_date: a time of day on a date, in a zone.
//
// A value keeps the wall-clock time and date it was given (so time() and date() give them
// back unchanged, also for a local time skipped by a change to summer time) together with a
// reference to its zone object and the UTC instant they denote. The instant of a value made
// from a time and date is worked out when first asked for (values that are only stored and
// passed on never need the zone's rules); any thread may ask, the answer is the same. Comparisons (<, >, ==, ...)
// and operator- work on the instant, so a UTC value and a local value of the same moment are
// equal. Moving a value by a period (+=, +) moves the instant and recomputes the wall clock in
// the value's own zone. A result whose date leaves os_date's range throws
// os_time_toolkit_error.
//
// A default-constructed value is 1970-01-01 00:00:00.000000 in os_time_zone::greenwich().
// print() writes the date in os_date's default format, a space, and the time in os_time's
// default format ("12/31/1999 23:59:59" with the starting formats).
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_period.h"
#include "toolkit/os_time_zone.h"

class os_time_and_date {
 public:
  os_time_and_date();
  // The time on the date in os_time_zone::default_zone().
  os_time_and_date(const os_time& time, const os_date& date);
  os_time_and_date(const os_time& time, const os_date& date, const os_time_zone& zone);
  os_time_and_date(const os_time_and_date& other);
  os_time_and_date& operator=(const os_time_and_date& other);

  // Now, in the default zone; throws os_time_toolkit_error when the clock cannot be read.
  static os_time_and_date now();
  // The UTC instant given as microseconds since 1970-01-01 00:00:00, shown in `zone`.
  static os_time_and_date from_utc_microseconds(std::int64_t microseconds,
                                                const os_time_zone& zone);

  os_time time() const { return time_; }
  os_date date() const { return date_; }
  const os_time_zone& time_zone() const { return *zone_; }
  // The instant as microseconds since 1970-01-01 00:00:00 UTC.
  std::int64_t utc_microseconds() const;
  // The same instant shown in another zone.
  os_time_and_date in_zone(const os_time_zone& zone) const;

  friend os_time_period operator-(const os_time_and_date& a, const os_time_and_date& b);
  os_time_and_date& operator+=(const os_time_period& period);
  os_time_and_date& operator-=(const os_time_period& period);
  friend os_time_and_date operator+(os_time_and_date a, const os_time_period& p) { return a += p; }
  friend os_time_and_date operator-(os_time_and_date a, const os_time_period& p) { return a -= p; }

  friend bool operator==(const os_time_and_date& a, const os_time_and_date& b) {
    return a.utc_microseconds() == b.utc_microseconds();
  }
  friend std::strong_ordering operator<=>(const os_time_and_date& a,
                                          const os_time_and_date& b) {
    return a.utc_microseconds() <=> b.utc_microseconds();
  }

  std::string to_string() const;
  void print(std::ostream& out) const;

 private:
  os_time time_;
  os_date date_;
  // instant_ until it is worked out (no instant within os_date's years is this small).
  static constexpr std::int64_t kInstantUnknown = INT64_MIN;

  const os_time_zone* zone_;
  // Written at most once after construction, with the same value by whichever thread asks.
  mutable std::atomic<std::int64_t> instant_;
};

std::ostream& operator<<(std::ostream& out, const os_time_and_date& value);
