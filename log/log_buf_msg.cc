#include "log/log_buf_msg.h"

#include "toolkit/os_date.h"
#include "toolkit/os_time.h"

LogBufMsg::LogBufMsg() {
  SetDate(os_date());
  SetTime(os_time());
}

os_date LogBufMsg::Date() const {
  // Records come from shared memory: a day the toolkit does not accept reads as its default.
  if (date.julian_day < os_date::min_julian_day() || date.julian_day > os_date::max_julian_day())
    return os_date();
  return os_date(date.julian_day);
}

os_time LogBufMsg::Time() const {
  if (time.hours > 23 || time.minutes > 59 || time.seconds > 59 || time.microseconds > 999999)
    return os_time();
  return os_time(time.hours, time.minutes, time.seconds, time.microseconds);
}

void LogBufMsg::SetDate(const os_date& value) {
  date.julian_day = static_cast<std::int32_t>(value.julian_day());
}

void LogBufMsg::SetTime(const os_time& value) {
  time.hours = value.hours();
  time.minutes = value.minutes();
  time.seconds = value.seconds();
  time.reserved0 = 0;
  time.microseconds = static_cast<std::uint32_t>(value.microseconds());
  time.reserved1 = 0;
}
