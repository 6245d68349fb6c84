#include "toolkit/os_time.h"

#include <ctime>
#include <ostream>

#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_toolkit.h"

namespace {

constexpr unsigned long kMicrosecondsPerSecond = 1000000;

os_default_format& TimeFormat() {
  static os_default_format format("%T");
  return format;
}

}  // namespace

os_time::os_time() : hours_(0), minutes_(0), seconds_(0), microseconds_(0) {}

os_time::os_time(unsigned short hours, unsigned short minutes, unsigned short seconds,
                 unsigned long microseconds)
    : hours_(hours),
      minutes_(minutes),
      seconds_(seconds),
      microseconds_(static_cast<std::uint32_t>(microseconds)) {
  if (hours > 23 || minutes > 59 || seconds > 59 || microseconds >= kMicrosecondsPerSecond) {
    throw os_time_toolkit_error("os_time: no such time " + std::to_string(hours) + ":" +
                                std::to_string(minutes) + ":" + std::to_string(seconds) + "." +
                                std::to_string(microseconds));
  }
}

os_time os_time::now() { return os_time_and_date::now().time(); }

std::int64_t os_time::microseconds_of_day() const {
  return ((hours_ * 60 + minutes_) * 60 + seconds_) * static_cast<std::int64_t>(1000000) +
         microseconds_;
}

std::string os_time::default_format() { return TimeFormat().get(); }

void os_time::default_format(const std::string& format) { TimeFormat().set(format); }

std::string os_time::to_string(const std::string& format) const {
  std::tm fields{};
  fields.tm_hour = hours_;
  fields.tm_min = minutes_;
  fields.tm_sec = seconds_;
  // A date is needed by some conversions; the time alone stands on 1970-01-01.
  fields.tm_year = 70;
  fields.tm_mday = 1;
  fields.tm_wday = 4;
  fields.tm_isdst = -1;
  return os_format_time(format, fields);
}

std::string os_time::to_string() const { return to_string(default_format()); }

void os_time::print(std::ostream& out) const { out << to_string(); }

std::ostream& operator<<(std::ostream& out, const os_time& time) {
  time.print(out);
  return out;
}
