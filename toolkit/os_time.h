// os_time: a time of day, to the microsecond.
//
// Fields: hours 0-23, minutes 0-59, seconds 0-59, microseconds 0-999999; a field out of range
// throws os_time_toolkit_error. A default-constructed time is midnight, 00:00:00.000000.
//
// print() writes the time in the process-wide default format, a strftime pattern ("%T" at
// start, so 13:05:09). Times order by their fields, hours first.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "toolkit/os_time_toolkit_error.h"

class os_time {
 public:
  os_time();
  os_time(unsigned short hours, unsigned short minutes, unsigned short seconds = 0,
          unsigned long microseconds = 0);

  // The local time of day now; throws when the clock cannot be read.
  static os_time now();

  unsigned short hours() const { return hours_; }
  unsigned short minutes() const { return minutes_; }
  unsigned short seconds() const { return seconds_; }
  unsigned long microseconds() const { return microseconds_; }
  // Microseconds since midnight.
  std::int64_t microseconds_of_day() const;

  // The process-wide format print() uses (strftime conversions such as %T %H %M %S %I %p).
  // Safe to call from any thread.
  static std::string default_format();
  static void default_format(const std::string& format);

  std::string to_string(const std::string& format) const;
  std::string to_string() const;
  void print(std::ostream& out) const;

  friend auto operator<=>(const os_time&, const os_time&) = default;
  friend bool operator==(const os_time&, const os_time&) = default;

 private:
  // Declared in this order so that the defaulted comparisons order by time of day.
  std::uint16_t hours_;
  std::uint16_t minutes_;
  std::uint16_t seconds_;
  std::uint32_t microseconds_;
};

std::ostream& operator<<(std::ostream& out, const os_time& time);
