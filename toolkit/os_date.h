// os_date: a day of the proleptic Gregorian calendar.
//
// A date is its Julian Day Number (JDN): os_date(2440588) is 1970-01-01, and julian_day() gives
// the number back exactly. Years use astronomical numbering (year 0 is 1 BC) and may be any
// value of a short, -32768 to 32767; anything outside throws os_time_toolkit_error, as does a
// month or day that the calendar does not have (February 29 of a common year, month 13, ...).
//
// A default-constructed date is 1970-01-01 (JDN 2440588).
//
// print() writes the date in the process-wide default format, a strftime pattern ("%m/%d/%Y"
// at start, so 12/31/1999). The value is 4 bytes and trivially copyable.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "toolkit/os_time_toolkit_error.h"

class os_date {
 public:
  // The JDN of 1970-01-01, the default date.
  static constexpr long epoch_julian_day = 2440588;

  os_date();
  // The date with that Julian Day Number; throws when its year is outside -32768..32767.
  explicit os_date(long julian_day);
  // month 1-12, day 1-31 as the month has, year -32768..32767; throws on anything else.
  os_date(unsigned short month, unsigned short day, short year);

  // Today's date in the machine's local zone; throws when the clock cannot be read.
  static os_date today();

  long julian_day() const { return jdn_; }
  short year() const;
  unsigned short month() const;
  unsigned short day() const;
  // 0 = Sunday ... 6 = Saturday.
  unsigned short day_of_week() const;
  // 1 = January 1st ... 366.
  unsigned short day_of_year() const;

  static bool is_leap_year(short year);
  static unsigned short days_in_month(unsigned short month, short year);

  // The process-wide format print() uses (strftime conversions; %Y %m %d %y %B %b %A %a %j
  // and the other date conversions apply). Safe to call from any thread.
  static std::string default_format();
  static void default_format(const std::string& format);

  // The date in `format`, or in the default format.
  std::string to_string(const std::string& format) const;
  std::string to_string() const;
  void print(std::ostream& out) const;

  friend auto operator<=>(const os_date&, const os_date&) = default;
  friend bool operator==(const os_date&, const os_date&) = default;

  // Calendar arithmetic shared by the toolkit: days since 1970-01-01 of a valid
  // year/month/day, and back.
  static std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
  static void civil_from_days(std::int64_t days, std::int64_t* year, unsigned* month,
                              unsigned* day);
  // The first and last JDN os_date accepts.
  static long min_julian_day();
  static long max_julian_day();

 private:
  std::int32_t jdn_;
};

std::ostream& operator<<(std::ostream& out, const os_date& date);
