// The date and time toolkit: calendar, times, periods, zones and printing.
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_period.h"
#include "toolkit/os_time_toolkit.h"
#include "toolkit/os_time_zone.h"

namespace {

// Restores the process-wide default formats that a test changes.
class FormatsGuard {
 public:
  FormatsGuard() : date_(os_date::default_format()), time_(os_time::default_format()) {}
  ~FormatsGuard() {
    os_date::default_format(date_);
    os_time::default_format(time_);
  }

 private:
  std::string date_;
  std::string time_;
};

// Runs the test body in a named host zone and puts the previous zone back afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::int64_t kHour = 3600;

struct DateCase {
  unsigned short month;
  unsigned short day;
  short year;
  long jdn;
  unsigned short weekday;  // 0 = Sunday
};

TEST(OsDate, JulianDayNumbersBothWays) {
  const DateCase cases[] = {
      {1, 1, 1970, 2440588, 4},     {2, 29, 2000, 2451604, 2},  {10, 15, 1582, 2299161, 5},
      {10, 4, 1582, 2299150, 1},    {3, 1, 1900, 2415080, 4},   {2, 28, 1900, 2415079, 3},
      {12, 31, 9999, 5373484, 5},   {1, 1, 1, 1721426, 1},      {12, 31, 0, 1721425, 0},
      {1, 1, 2000, 2451545, 6},     {12, 31, 1969, 2440587, 3}, {3, 1, 2000, 2451605, 3},
      {11, 24, -4713, 0, 1},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" +
                 std::to_string(c.year));
    const os_date from_fields(c.month, c.day, c.year);
    EXPECT_EQ(from_fields.julian_day(), c.jdn);
    const os_date from_jdn(c.jdn);
    EXPECT_EQ(from_jdn.month(), c.month);
    EXPECT_EQ(from_jdn.day(), c.day);
    EXPECT_EQ(from_jdn.year(), c.year);
    EXPECT_EQ(from_jdn.day_of_week(), c.weekday);
    EXPECT_EQ(from_jdn, from_fields);
  }
}

TEST(OsDate, EveryDayRoundTripsAndFollowsTheLast) {
  const short min_year = std::numeric_limits<short>::min();
  const short max_year = std::numeric_limits<short>::max();
  EXPECT_EQ(os_date(os_date::min_julian_day()), os_date(1, 1, min_year));
  EXPECT_EQ(os_date(os_date::max_julian_day()), os_date(12, 31, max_year));
  EXPECT_EQ(os_date(os_date::max_julian_day()).year(), max_year);
  EXPECT_EQ(os_date(os_date::min_julian_day()).year(), min_year);
  // Eight 400-year cycles of the calendar, on both sides of year 0.
  const long first = os_date(1, 1, -1600).julian_day();
  const long last = os_date(12, 31, 1600).julian_day();
  os_date previous(first);
  for (long jdn = first + 1; jdn <= last; ++jdn) {
    const os_date d(jdn);
    const os_date rebuilt(d.month(), d.day(), d.year());
    ASSERT_EQ(rebuilt.julian_day(), jdn);
    // Consecutive numbers are consecutive calendar days.
    if (d.day() == 1) {
      ASSERT_EQ(previous.day(), os_date::days_in_month(previous.month(), previous.year()));
      ASSERT_EQ(d.month(), previous.month() % 12 + 1);
    } else {
      ASSERT_EQ(d.day(), previous.day() + 1);
      ASSERT_EQ(d.month(), previous.month());
    }
    ASSERT_LT(previous, d);
    previous = d;
  }
}

TEST(OsDate, ImpossibleDatesThrow) {
  struct Bad {
    unsigned short month, day;
    short year;
  };
  const Bad cases[] = {{2, 29, 1900}, {2, 30, 2000}, {2, 29, 2023}, {4, 31, 2000},
                       {13, 1, 2000}, {0, 1, 2000},  {1, 0, 2000},  {1, 32, 2000}};
  for (const Bad& c : cases) {
    EXPECT_THROW(os_date(c.month, c.day, c.year), os_time_toolkit_error)
        << c.month << "/" << c.day << "/" << c.year;
  }
  EXPECT_THROW(os_date(os_date::min_julian_day() - 1), os_time_toolkit_error);
  EXPECT_THROW(os_date(os_date::max_julian_day() + 1), os_time_toolkit_error);
  EXPECT_THROW(os_date(static_cast<long>(std::numeric_limits<std::uint32_t>::max())),
               os_time_toolkit_error);
  EXPECT_NO_THROW(os_date(2, 29, 2000));
  EXPECT_NO_THROW(os_date(2, 29, 0));
}

TEST(OsDate, DefaultIsTheEpochAndPrintsInTheDefaultFormat) {
  FormatsGuard guard;
  EXPECT_EQ(os_date().julian_day(), 2440588);
  EXPECT_EQ(os_date::default_format(), "%m/%d/%Y");
  std::ostringstream out;
  os_date(2, 29, 2000).print(out);
  out << " " << os_date(1, 1, 1970);
  EXPECT_EQ(out.str(), "02/29/2000 01/01/1970");

  os_date::default_format("%Y-%m-%d %A %j");
  EXPECT_EQ(os_date(2, 29, 2000).to_string(), "2000-02-29 Tuesday 060");
  os_date::default_format("");
  EXPECT_EQ(os_date(2, 29, 2000).to_string(), "");
}

TEST(OsTime, FieldsRoundTripAndOrder) {
  const os_time t(13, 5, 9, 250);
  EXPECT_EQ(t.hours(), 13);
  EXPECT_EQ(t.minutes(), 5);
  EXPECT_EQ(t.seconds(), 9);
  EXPECT_EQ(t.microseconds(), 250u);
  const os_time last(23, 59, 59, 999999);
  EXPECT_EQ(last.microseconds_of_day(), 86400LL * 1000000 - 1);

  EXPECT_EQ(os_time(), os_time(0, 0, 0, 0));
  EXPECT_LT(os_time(), os_time(0, 0, 0, 1));
  EXPECT_LT(os_time(9, 59, 59, 999999), os_time(10, 0, 0, 0));
  EXPECT_GT(os_time(10, 1), os_time(10, 0, 59));
}

TEST(OsTime, OutOfRangeFieldsThrow) {
  struct Bad {
    unsigned short h, m, s;
    unsigned long us;
  };
  const Bad cases[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000000},
                       {65535, 65535, 65535, 0xFFFFFFFFul}};
  for (const Bad& c : cases) {
    EXPECT_THROW(os_time(c.h, c.m, c.s, c.us), os_time_toolkit_error)
        << c.h << ":" << c.m << ":" << c.s << "." << c.us;
  }
}

TEST(OsTime, PrintsInTheDefaultFormat) {
  FormatsGuard guard;
  EXPECT_EQ(os_time::default_format(), "%T");
  std::ostringstream out;
  out << os_time(13, 5, 9, 250) << "|" << os_time();
  EXPECT_EQ(out.str(), "13:05:09|00:00:00");
  os_time::default_format("%H.%M");
  EXPECT_EQ(os_time(7, 3).to_string(), "07.03");
}

struct PeriodCase {
  std::int64_t seconds;
  long microseconds;
  std::int64_t want_seconds;
  long want_microseconds;
  std::int64_t want_minutes;
  std::int64_t want_hours;
};

TEST(OsTimePeriod, NormalisesToOneSign) {
  const PeriodCase cases[] = {
      {0, 0, 0, 0, 0, 0},
      {5, -300000, 4, 700000, 0, 0},
      {-5, 300000, -4, -700000, 0, 0},
      {0, -1500000, -1, -500000, 0, 0},
      {5400, 0, 5400, 0, 90, 1},
      {-5400, 0, -5400, 0, -90, -1},
      {7199, 2999999, 7201, 999999, 120, 2},
      {-3599, -1000000, -3600, 0, -60, -1},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.microseconds) + " us");
    const os_time_period p(c.seconds, c.microseconds);
    EXPECT_EQ(p.to_seconds(), c.want_seconds);
    EXPECT_EQ(p.microseconds(), c.want_microseconds);
    EXPECT_EQ(p.to_minutes(), c.want_minutes);
    EXPECT_EQ(p.to_hours(), c.want_hours);
    EXPECT_EQ(p.to_microseconds(), c.want_seconds * 1000000 + c.want_microseconds);
    EXPECT_EQ(os_time_period::from_microseconds(p.to_microseconds()), p);
  }
}

TEST(OsTimePeriod, ArithmeticComparisonAndPrinting) {
  const os_time_period a(1, 600000), b(0, 700000);
  EXPECT_EQ(a + b, os_time_period(2, 300000));
  EXPECT_EQ(b - a, os_time_period(0, -900000));
  EXPECT_EQ(-a, os_time_period(-1, -600000));
  EXPECT_LT(-a, b - a);
  EXPECT_LT(os_time_period(0, -1), os_time_period());
  EXPECT_GT(os_time_period(1, 0), os_time_period(0, 999999));

  std::ostringstream out;
  out << os_time_period(5, -300000) << "|" << os_time_period(0, -5) << "|"
      << os_time_period(std::numeric_limits<std::int64_t>::min(), 0);
  EXPECT_EQ(out.str(), "4.700000 s|-0.000005 s|-9223372036854775808.000000 s");
}

TEST(OsTimePeriod, OverflowThrows) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_THROW(os_time_period(max, 1000000), os_time_toolkit_error);
  EXPECT_THROW(os_time_period(max, 0) + os_time_period(1, 0), os_time_toolkit_error);
  EXPECT_THROW(-os_time_period(min, 0), os_time_toolkit_error);
  EXPECT_THROW(os_time_period(max, 0).to_microseconds(), os_time_toolkit_error);
  EXPECT_EQ(os_time_period(max, 999999).to_seconds(), max);
}

TEST(OsTimeZone, GreenwichAndLocalAreSingleObjects) {
  EXPECT_EQ(&os_time_zone::greenwich(), &os_time_zone::greenwich());
  EXPECT_EQ(&os_time_zone::local(), &os_time_zone::local());
  EXPECT_EQ(&os_time_zone::default_zone(), &os_time_zone::local());
  EXPECT_NE(&os_time_zone::greenwich(), &os_time_zone::local());
  EXPECT_TRUE(os_time_zone::greenwich().is_greenwich());
  EXPECT_FALSE(os_time_zone::local().is_greenwich());

  const os_time_and_date utc(os_time(1, 2), os_date(3, 4, 2005), os_time_zone::greenwich());
  const os_time_and_date local(os_time(1, 2), os_date(3, 4, 2005));
  EXPECT_EQ(&utc.time_zone(), &os_time_zone::greenwich());
  EXPECT_EQ(&local.time_zone(), &os_time_zone::default_zone());
  os_time_and_date copy(utc);
  EXPECT_EQ(&copy.time_zone(), &os_time_zone::greenwich());
  copy = local;
  EXPECT_EQ(&copy.time_zone(), &os_time_zone::local());
}

TEST(OsTimeZone, UtcAndLocalAcrossDaylightSavingChanges) {
  ZoneGuard zone("America/New_York");
  const os_time_zone& ny = os_time_zone::local();
  const os_time_zone& gmt = os_time_zone::greenwich();

  // 2026-03-08 02:00 EST becomes 03:00 EDT.
  const os_time_and_date before(os_time(1, 30), os_date(3, 8, 2026));
  const os_time_and_date after(os_time(3, 30), os_date(3, 8, 2026));
  EXPECT_EQ(after - before, os_time_period(kHour, 0));
  EXPECT_EQ(before, os_time_and_date(os_time(6, 30), os_date(3, 8, 2026), gmt));
  EXPECT_EQ(after, os_time_and_date(os_time(7, 30), os_date(3, 8, 2026), gmt));
  EXPECT_EQ(ny.offset_at(before.utc_microseconds() / 1000000), -5 * kHour);
  EXPECT_EQ(ny.offset_at(after.utc_microseconds() / 1000000), -4 * kHour);
  EXPECT_FALSE(ny.daylight_at(before.utc_microseconds() / 1000000));
  EXPECT_TRUE(ny.daylight_at(after.utc_microseconds() / 1000000));

  // Moving across the change keeps the instant and shows the new wall clock.
  const os_time_and_date moved = before + os_time_period(kHour, 0);
  EXPECT_EQ(moved.time(), os_time(3, 30));
  EXPECT_EQ(moved.date(), os_date(3, 8, 2026));
  EXPECT_EQ(&moved.time_zone(), &ny);
  const os_time_and_date as_utc = moved.in_zone(gmt);
  EXPECT_EQ(as_utc.time(), os_time(7, 30));
  EXPECT_EQ(as_utc, moved);

  // A skipped wall-clock time is kept as given, so it is written back unchanged.
  const os_time_and_date skipped(os_time(2, 30, 15, 7), os_date(3, 8, 2026));
  EXPECT_EQ(skipped.time(), os_time(2, 30, 15, 7));
  EXPECT_EQ(skipped.date(), os_date(3, 8, 2026));

  // 2026-11-01 02:00 EDT becomes 01:00 EST: two hours later reads only one hour later.
  const os_time_and_date fall(os_time(0, 30), os_date(11, 1, 2026));
  const os_time_and_date later = fall + os_time_period(2 * kHour, 0);
  EXPECT_EQ(later.time(), os_time(1, 30));
  EXPECT_EQ(later.in_zone(gmt).time(), os_time(6, 30));

  // The local view of a UTC value.
  const os_time_and_date noon_utc(os_time(12, 0), os_date(7, 1, 2026), gmt);
  EXPECT_EQ(noon_utc.in_zone(ny).time(), os_time(8, 0));
  EXPECT_EQ(noon_utc.time(), os_time(12, 0));
}

TEST(OsTimeAndDate, DefaultIsTheEpochInUtc) {
  const os_time_and_date value;
  EXPECT_EQ(&value.time_zone(), &os_time_zone::greenwich());
  EXPECT_EQ(value.date(), os_date(1, 1, 1970));
  EXPECT_EQ(value.time(), os_time());
  EXPECT_EQ(value.utc_microseconds(), 0);
}

TEST(OsTimeAndDate, SpansAndMovesInUtc) {
  const os_time_zone& gmt = os_time_zone::greenwich();
  const os_time_and_date a(os_time(23, 59, 59, 999999), os_date(12, 31, 1999), gmt);
  const os_time_and_date b(os_time(0, 0, 0, 1), os_date(1, 1, 2000), gmt);
  EXPECT_EQ(b - a, os_time_period(0, 2));
  EXPECT_EQ(a - b, os_time_period(0, -2));
  EXPECT_LT(a, b);
  EXPECT_GT(b, a);
  EXPECT_FALSE(a == b);

  os_time_and_date c = a;
  c += os_time_period(0, 1);
  EXPECT_EQ(c.date(), os_date(1, 1, 2000));
  EXPECT_EQ(c.time(), os_time());
  EXPECT_EQ(c - os_time_period(0, 1), a);

  // Across a leap day and whole years, before and after 1970.
  const os_time_and_date leap(os_time(12, 0), os_date(2, 28, 1900), gmt);
  EXPECT_EQ((leap + os_time_period(86400, 0)).date(), os_date(3, 1, 1900));
  const os_time_and_date y2000(os_time(12, 0), os_date(2, 28, 2000), gmt);
  EXPECT_EQ((y2000 + os_time_period(86400, 0)).date(), os_date(2, 29, 2000));
  const os_time_and_date first(os_time(), os_date(1, 1, 1), gmt);
  const os_time_and_date last(os_time(23, 59, 59, 999999), os_date(12, 31, 9999), gmt);
  EXPECT_EQ((last - first).to_seconds(), (5373484LL - 1721426 + 1) * 86400 - 1);
  EXPECT_EQ(first + (last - first), last);
}

TEST(OsTimeAndDate, MovingOutOfTheYearsThrows) {
  const os_time_zone& gmt = os_time_zone::greenwich();
  const os_time_and_date end(os_time(23, 59, 59), os_date(12, 31, 32767), gmt);
  EXPECT_THROW(end + os_time_period(1, 0), os_time_toolkit_error);
  os_time_and_date start(os_time(), os_date(1, 1, -32768), gmt);
  EXPECT_THROW(start -= os_time_period(0, 1), os_time_toolkit_error);
  EXPECT_EQ(start.date(), os_date(1, 1, -32768));  // unchanged by the failed move
  EXPECT_THROW(start + os_time_period(std::numeric_limits<std::int64_t>::max(), 0),
               os_time_toolkit_error);
}

TEST(OsTimeAndDate, EqualityIsOnTheInstant) {
  ZoneGuard zone("Asia/Kolkata");  // UTC+05:30, no daylight saving
  const os_time_and_date utc(os_time(6, 30), os_date(1, 15, 2024), os_time_zone::greenwich());
  const os_time_and_date local(os_time(12, 0), os_date(1, 15, 2024));
  EXPECT_EQ(utc, local);
  EXPECT_NE(utc.time(), local.time());
  EXPECT_EQ(local - utc, os_time_period());
}

// The instant of a value made from its fields is worked out on demand: copies made before and
// after that, and threads asking at once, all get the instant of the fields.
TEST(OsTimeAndDate, InstantOnDemandIsTheSameForCopiesAndThreads) {
  ZoneGuard zone("Asia/Kolkata");
  const os_time_and_date local(os_time(12, 0, 1, 7), os_date(1, 15, 2024));
  const os_time_and_date copied_before = local;
  const std::int64_t expected =
      os_time_and_date(os_time(6, 30, 1, 7), os_date(1, 15, 2024), os_time_zone::greenwich()).utc_microseconds();
  std::int64_t answers[4] = {};
  std::vector<std::thread> threads;
  for (std::int64_t& answer : answers) threads.emplace_back([&] { answer = local.utc_microseconds(); });
  for (std::thread& t : threads) t.join();
  for (std::int64_t answer : answers) EXPECT_EQ(answer, expected);
  os_time_and_date assigned;
  assigned = local;
  EXPECT_EQ(copied_before.utc_microseconds(), expected);
  EXPECT_EQ(assigned.utc_microseconds(), expected);
  EXPECT_EQ(assigned.time(), os_time(12, 0, 1, 7));
  EXPECT_EQ(&assigned.time_zone(), &local.time_zone());
}

TEST(OsTimeAndDate, PrintsDateThenTime) {
  FormatsGuard guard;
  os_date::default_format("%m/%d/%Y");
  os_time::default_format("%T");
  std::ostringstream out;
  out << os_time_and_date(os_time(23, 59, 59, 5), os_date(12, 31, 1999),
                          os_time_zone::greenwich());
  EXPECT_EQ(out.str(), "12/31/1999 23:59:59");
}

TEST(OsTimeAndDate, NowIsInTheDefaultZoneAndAgreesWithTheClock) {
  ZoneGuard zone("UTC");
  const std::time_t before = std::time(nullptr);
  const os_time_and_date now = os_time_and_date::now();
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(&now.time_zone(), &os_time_zone::default_zone());
  EXPECT_GE(now.utc_microseconds() / 1000000, before);
  EXPECT_LE(now.utc_microseconds() / 1000000, after);
  // In UTC the wall clock is the instant.
  const std::int64_t wall =
      (now.date().julian_day() - os_date::epoch_julian_day) * 86400 +
      now.time().microseconds_of_day() / 1000000;
  EXPECT_EQ(wall, now.utc_microseconds() / 1000000);
  EXPECT_GE(os_date::today().julian_day(), now.date().julian_day());
}

TEST(OsTimeToolkit, StartAndStopAreCounted) {
  EXPECT_FALSE(os_time_toolkit_started());
  {
    os_time_toolkit outer;
    EXPECT_TRUE(os_time_toolkit_started());
    {
      os_time_toolkit inner;
      EXPECT_TRUE(os_time_toolkit_started());
    }
    EXPECT_TRUE(os_time_toolkit_started());
  }
  EXPECT_FALSE(os_time_toolkit_started());
  os_exit_time_toolkit();  // unmatched: nothing happens
  os_init_time_toolkit();
  EXPECT_TRUE(os_time_toolkit_started());
  os_exit_time_toolkit();
  EXPECT_FALSE(os_time_toolkit_started());
}

}  // namespace
