#include "types/os_time_zone.h"

#include <ctime>
#include <limits>
#include <mutex>
#include <ostream>

#include "types/os_date.h"
#include "types/os_time_toolkit.h"
#include "types/os_time_toolkit_error.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// std::localtime hands back a shared buffer, and mktime and localtime read the host's zone
// state: every use goes through this one lock.
std::mutex& HostZoneMutex() {
  static std::mutex mutex;
  return mutex;
}

std::time_t ToTimeT(std::int64_t seconds) {
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max()) {
    throw os_time_toolkit_error("os_time_zone: instant " + std::to_string(seconds) +
                                " is out of the host's range");
  }
  return static_cast<std::time_t>(seconds);
}

// The host's local reading of an instant; the lock must be held.
std::tm LocalFields(std::int64_t utc_seconds) {
  std::time_t t = ToTimeT(utc_seconds);
  const std::tm* fields = std::localtime(&t);
  if (fields == nullptr) {
    throw os_time_toolkit_error("os_time_zone: cannot convert " + std::to_string(utc_seconds) +
                                " to local time");
  }
  return *fields;
}

std::int64_t WallSeconds(const std::tm& fields) {
  return os_date::days_from_civil(static_cast<std::int64_t>(fields.tm_year) + 1900,
                                  static_cast<unsigned>(fields.tm_mon + 1),
                                  static_cast<unsigned>(fields.tm_mday)) *
             kSecondsPerDay +
         fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

}  // namespace

os_time_zone::os_time_zone(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

const os_time_zone& os_time_zone::greenwich() {
  static const os_time_zone zone(Kind::kGreenwich, "GMT");
  return zone;
}

const os_time_zone& os_time_zone::local() {
  static const os_time_zone zone(Kind::kLocal, "local");
  return zone;
}

const os_time_zone& os_time_zone::default_zone() { return local(); }

std::int64_t os_time_zone::from_utc(std::int64_t utc_seconds) const {
  if (is_greenwich()) return utc_seconds;
  std::lock_guard<std::mutex> lock(HostZoneMutex());
  return WallSeconds(LocalFields(utc_seconds));
}

std::int64_t os_time_zone::to_utc(std::int64_t wall_seconds) const {
  if (is_greenwich()) return wall_seconds;
  const std::int64_t days = os_floor_div(wall_seconds, kSecondsPerDay);
  const std::int64_t second_of_day = wall_seconds - days * kSecondsPerDay;
  std::int64_t year;
  unsigned month, day;
  os_date::civil_from_days(days, &year, &month, &day);

  std::tm fields{};
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = static_cast<int>(month) - 1;
  fields.tm_mday = static_cast<int>(day);
  fields.tm_hour = static_cast<int>(second_of_day / 3600);
  fields.tm_min = static_cast<int>(second_of_day / 60 % 60);
  fields.tm_sec = static_cast<int>(second_of_day % 60);
  fields.tm_isdst = -1;  // let the zone's rules decide

  std::lock_guard<std::mutex> lock(HostZoneMutex());
  const std::time_t utc = std::mktime(&fields);
  // -1 is also 1969-12-31 23:59:59 UTC: it is a failure only if it does not read back.
  if (utc == static_cast<std::time_t>(-1) && WallSeconds(LocalFields(-1)) != wall_seconds) {
    throw os_time_toolkit_error("os_time_zone: cannot convert local time " +
                                std::to_string(wall_seconds) + " to UTC");
  }
  return static_cast<std::int64_t>(utc);
}

long os_time_zone::offset_at(std::int64_t utc_seconds) const {
  return static_cast<long>(from_utc(utc_seconds) - utc_seconds);
}

bool os_time_zone::daylight_at(std::int64_t utc_seconds) const {
  if (is_greenwich()) return false;
  std::lock_guard<std::mutex> lock(HostZoneMutex());
  return LocalFields(utc_seconds).tm_isdst > 0;
}

void os_time_zone::print(std::ostream& out) const { out << name_; }

std::ostream& operator<<(std::ostream& out, const os_time_zone& zone) {
  zone.print(out);
  return out;
}
