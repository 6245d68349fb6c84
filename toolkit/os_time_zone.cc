#include "toolkit/os_time_zone.h"

#include <ctime>
#include <limits>
#include <ostream>

#include "toolkit/os_date.h"
#include "toolkit/os_time_toolkit.h"
#include "toolkit/os_time_toolkit_error.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The host's zone state is read once (tzset) and then used through localtime_r, which does not
// look at the zone's files again: std::localtime and std::mktime re-read them on every call,
// which made every local conversion cost microseconds. A process that changes TZ calls tzset().

std::time_t ToTimeT(std::int64_t seconds) {
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max()) {
    throw os_time_toolkit_error("os_time_zone: instant " + std::to_string(seconds) +
                                " is out of the host's range");
  }
  return static_cast<std::time_t>(seconds);
}

// The host's local reading of an instant.
std::tm LocalFields(std::int64_t utc_seconds) {
  std::time_t t = ToTimeT(utc_seconds);
  std::tm fields{};
  if (localtime_r(&t, &fields) == nullptr) {
    throw os_time_toolkit_error("os_time_zone: cannot convert " + std::to_string(utc_seconds) +
                                " to local time");
  }
  return fields;
}

std::int64_t WallSeconds(const std::tm& fields) {
  return os_date::days_from_civil(static_cast<std::int64_t>(fields.tm_year) + 1900,
                                  static_cast<unsigned>(fields.tm_mon + 1),
                                  static_cast<unsigned>(fields.tm_mday)) *
             kSecondsPerDay +
         fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

// Seconds east of UTC in the host's zone at an instant.
std::int64_t LocalOffset(std::int64_t utc_seconds) {
  return WallSeconds(LocalFields(utc_seconds)) - utc_seconds;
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
  return WallSeconds(LocalFields(utc_seconds));
}

// The instant whose local reading is `wall_seconds`: wall - offset, for the offset in effect at
// that instant. Two rounds settle it wherever the reading exists; a reading skipped by a change
// of offset (summer time starting) is taken with the offset before the change, so 02:30 on the
// night the clocks go from 02:00 to 03:00 is the instant the clocks then show as 03:30; a
// reading that occurs twice is one of its two instants.
std::int64_t os_time_zone::to_utc(std::int64_t wall_seconds) const {
  if (is_greenwich()) return wall_seconds;
  const std::int64_t first_offset = LocalOffset(wall_seconds - LocalOffset(wall_seconds));
  const std::int64_t first = wall_seconds - first_offset;
  const std::int64_t second_offset = LocalOffset(first);
  if (second_offset == first_offset) return first;
  const std::int64_t second = wall_seconds - second_offset;
  if (LocalOffset(second) == second_offset) return second;
  return first > second ? first : second;
}

long os_time_zone::offset_at(std::int64_t utc_seconds) const {
  return static_cast<long>(from_utc(utc_seconds) - utc_seconds);
}

bool os_time_zone::daylight_at(std::int64_t utc_seconds) const {
  if (is_greenwich()) return false;
  return LocalFields(utc_seconds).tm_isdst > 0;
}

void os_time_zone::print(std::ostream& out) const { out << name_; }

std::ostream& operator<<(std::ostream& out, const os_time_zone& zone) {
  zone.print(out);
  return out;
}
