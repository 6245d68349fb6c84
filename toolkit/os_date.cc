#include "toolkit/os_date.h"

#include <ctime>
#include <limits>
#include <ostream>

#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_toolkit.h"

namespace {

constexpr std::int64_t kMinYear = std::numeric_limits<short>::min();
constexpr std::int64_t kMaxYear = std::numeric_limits<short>::max();

os_default_format& DateFormat() {
  static os_default_format format("%m/%d/%Y");
  return format;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilOf(long julian_day) {
  Civil c;
  os_date::civil_from_days(julian_day - os_date::epoch_julian_day, &c.year, &c.month, &c.day);
  return c;
}

}  // namespace

// Days since 1970-01-01 of a proleptic Gregorian date, valid for any year (H. Hinnant's
// algorithm: years are counted from March so the leap day ends the year).
std::int64_t os_date::days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void os_date::civil_from_days(std::int64_t days, std::int64_t* year, unsigned* month,
                              unsigned* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

long os_date::min_julian_day() {
  return static_cast<long>(days_from_civil(kMinYear, 1, 1) + epoch_julian_day);
}

long os_date::max_julian_day() {
  return static_cast<long>(days_from_civil(kMaxYear, 12, 31) + epoch_julian_day);
}

bool os_date::is_leap_year(short year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned short os_date::days_in_month(unsigned short month, short year) {
  static constexpr unsigned short kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

os_date::os_date() : jdn_(epoch_julian_day) {}

os_date::os_date(long julian_day) : jdn_(0) {
  if (julian_day < min_julian_day() || julian_day > max_julian_day()) {
    throw os_time_toolkit_error("os_date: julian day " + std::to_string(julian_day) +
                                " is outside the supported years");
  }
  jdn_ = static_cast<std::int32_t>(julian_day);
}

os_date::os_date(unsigned short month, unsigned short day, short year) : jdn_(0) {
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(month, year)) {
    throw os_time_toolkit_error("os_date: no such date " + std::to_string(month) + "/" +
                                std::to_string(day) + "/" + std::to_string(year));
  }
  jdn_ = static_cast<std::int32_t>(days_from_civil(year, month, day) + epoch_julian_day);
}

os_date os_date::today() { return os_time_and_date::now().date(); }

short os_date::year() const { return static_cast<short>(CivilOf(jdn_).year); }

unsigned short os_date::month() const {
  return static_cast<unsigned short>(CivilOf(jdn_).month);
}

unsigned short os_date::day() const { return static_cast<unsigned short>(CivilOf(jdn_).day); }

unsigned short os_date::day_of_week() const {
  // JDN 0 was a Monday; shift so that 0 is Sunday.
  long w = (static_cast<long>(jdn_) + 1) % 7;
  return static_cast<unsigned short>(w < 0 ? w + 7 : w);
}

unsigned short os_date::day_of_year() const {
  const std::int64_t first = days_from_civil(year(), 1, 1) + epoch_julian_day;
  return static_cast<unsigned short>(jdn_ - first + 1);
}

std::string os_date::default_format() { return DateFormat().get(); }

void os_date::default_format(const std::string& format) { DateFormat().set(format); }

std::string os_date::to_string(const std::string& format) const {
  std::tm fields{};
  fields.tm_year = year() - 1900;
  fields.tm_mon = month() - 1;
  fields.tm_mday = day();
  fields.tm_wday = day_of_week();
  fields.tm_yday = day_of_year() - 1;
  fields.tm_isdst = -1;
  return os_format_time(format, fields);
}

std::string os_date::to_string() const { return to_string(default_format()); }

void os_date::print(std::ostream& out) const { out << to_string(); }

std::ostream& operator<<(std::ostream& out, const os_date& date) {
  date.print(out);
  return out;
}
