// os_time_zone: the zones a time-and-date value can be in.
//
// There are two zone objects per process and no others: greenwich() (UTC, no daylight saving)
// and local() (the machine's zone, with daylight saving as the host's time zone database has
// it, following TZ). default_zone() is the toolkit's default zone, the local one. Each call
// returns the same object, and zones are told apart by identity (&a == &b), which is why a
// zone cannot be copied.
//
// Conversions work on whole seconds since 1970-01-01 00:00:00: a UTC instant, or the
// wall-clock reading of this zone counted the same way. A local wall-clock time that does not
// exist (skipped by a change to summer time) is taken as the host's mktime takes it; one that
// occurs twice is taken at the host's choice. A value the host cannot convert throws
// os_time_toolkit_error. All operations are safe from any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class os_time_zone {
 public:
  static const os_time_zone& greenwich();
  static const os_time_zone& local();
  static const os_time_zone& default_zone();

  os_time_zone(const os_time_zone&) = delete;
  os_time_zone& operator=(const os_time_zone&) = delete;

  bool is_greenwich() const { return kind_ == Kind::kGreenwich; }

  // The UTC instant of a wall-clock reading in this zone.
  std::int64_t to_utc(std::int64_t wall_seconds) const;
  // The wall-clock reading in this zone of a UTC instant.
  std::int64_t from_utc(std::int64_t utc_seconds) const;
  // Seconds east of UTC in effect at the instant.
  long offset_at(std::int64_t utc_seconds) const;
  // Whether summer time is in effect at the instant.
  bool daylight_at(std::int64_t utc_seconds) const;

  // "GMT" or "local".
  const std::string& name() const { return name_; }
  void print(std::ostream& out) const;

 private:
  enum class Kind { kGreenwich, kLocal };
  os_time_zone(Kind kind, std::string name);

  Kind kind_;
  std::string name_;
};

std::ostream& operator<<(std::ostream& out, const os_time_zone& zone);
