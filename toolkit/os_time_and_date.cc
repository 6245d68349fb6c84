#include "toolkit/os_time_and_date.h"

#include <ctime>
#include <limits>
#include <ostream>

#include "toolkit/os_time_toolkit.h"

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t Instant(const os_time& time, const os_date& date, const os_time_zone& zone) {
  const std::int64_t wall = (date.julian_day() - os_date::epoch_julian_day) * kSecondsPerDay +
                            time.microseconds_of_day() / kMicrosecondsPerSecond;
  return zone.to_utc(wall) * kMicrosecondsPerSecond + static_cast<std::int64_t>(time.microseconds());
}

}  // namespace

os_time_and_date::os_time_and_date()
    : time_(), date_(), zone_(&os_time_zone::greenwich()), instant_(0) {}

os_time_and_date::os_time_and_date(const os_time& time, const os_date& date)
    : os_time_and_date(time, date, os_time_zone::default_zone()) {}

os_time_and_date::os_time_and_date(const os_time& time, const os_date& date,
                                   const os_time_zone& zone)
    : time_(time), date_(date), zone_(&zone), instant_(kInstantUnknown) {}

os_time_and_date::os_time_and_date(const os_time_and_date& other)
    : time_(other.time_),
      date_(other.date_),
      zone_(other.zone_),
      instant_(other.instant_.load(std::memory_order_relaxed)) {}

os_time_and_date& os_time_and_date::operator=(const os_time_and_date& other) {
  time_ = other.time_;
  date_ = other.date_;
  zone_ = other.zone_;
  instant_.store(other.instant_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

std::int64_t os_time_and_date::utc_microseconds() const {
  std::int64_t instant = instant_.load(std::memory_order_relaxed);
  if (instant == kInstantUnknown) {
    instant = Instant(time_, date_, *zone_);
    instant_.store(instant, std::memory_order_relaxed);
  }
  return instant;
}

os_time_and_date os_time_and_date::now() {
  std::timespec now{};
  if (std::timespec_get(&now, TIME_UTC) != TIME_UTC) {
    throw os_time_toolkit_error("os_time_and_date::now: cannot read the clock");
  }
  return from_utc_microseconds(
      static_cast<std::int64_t>(now.tv_sec) * kMicrosecondsPerSecond + now.tv_nsec / 1000,
      os_time_zone::default_zone());
}

os_time_and_date os_time_and_date::from_utc_microseconds(std::int64_t microseconds,
                                                         const os_time_zone& zone) {
  const std::int64_t seconds = os_floor_div(microseconds, kMicrosecondsPerSecond);
  const std::int64_t part = microseconds - seconds * kMicrosecondsPerSecond;
  const std::int64_t wall = zone.from_utc(seconds);
  const std::int64_t days = os_floor_div(wall, kSecondsPerDay);
  const std::int64_t second_of_day = wall - days * kSecondsPerDay;
  const std::int64_t julian_day = days + os_date::epoch_julian_day;
  if (julian_day < os_date::min_julian_day() || julian_day > os_date::max_julian_day()) {
    throw os_time_toolkit_error("os_time_and_date: instant " + std::to_string(microseconds) +
                                " us is outside the supported years");
  }
  os_time_and_date value;
  value.time_ = os_time(static_cast<unsigned short>(second_of_day / 3600),
                        static_cast<unsigned short>(second_of_day / 60 % 60),
                        static_cast<unsigned short>(second_of_day % 60),
                        static_cast<unsigned long>(part));
  value.date_ = os_date(static_cast<long>(julian_day));
  value.zone_ = &zone;
  value.instant_.store(microseconds, std::memory_order_relaxed);
  return value;
}

os_time_and_date os_time_and_date::in_zone(const os_time_zone& zone) const {
  return from_utc_microseconds(utc_microseconds(), zone);
}

os_time_period operator-(const os_time_and_date& a, const os_time_and_date& b) {
  // Both instants lie within os_date's years, so the difference fits.
  return os_time_period::from_microseconds(a.utc_microseconds() - b.utc_microseconds());
}

os_time_and_date& os_time_and_date::operator+=(const os_time_period& period) {
  const std::int64_t span = period.to_microseconds();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t instant = utc_microseconds();
  if ((span > 0 && instant > kMax - span) || (span < 0 && instant < kMin - span)) {
    throw os_time_toolkit_error("os_time_and_date: moved outside the supported years");
  }
  *this = from_utc_microseconds(instant + span, *zone_);
  return *this;
}

os_time_and_date& os_time_and_date::operator-=(const os_time_period& period) {
  return *this += -period;
}

std::string os_time_and_date::to_string() const {
  return date_.to_string() + " " + time_.to_string();
}

void os_time_and_date::print(std::ostream& out) const { out << to_string(); }

std::ostream& operator<<(std::ostream& out, const os_time_and_date& value) {
  value.print(out);
  return out;
}
