#include <gtest/gtest.h>

#include <list>
#include <sstream>

#include "tests/types/stream_round_trip.h"
#include "toolkit/os_time_zone.h"
#include "types/time_date.h"
#include "types/time_window.h"
#include "types/timed_interval.h"

namespace {

const os_date kDay(3, 14, 2024);

os_time_and_date At(unsigned short h, unsigned short m, unsigned short s = 0) {
  return os_time_and_date(os_time(h, m, s, 0), kDay);
}

template <typename T>
std::string Printed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(TimeDateTest, ConstructorsKeepHoursAndMinutes) {
  const CTimeDate cut(os_time_and_date(os_time(14, 37, 59, 999999), kDay));
  EXPECT_EQ(cut.Value().time(), os_time(14, 37, 0, 0));
  EXPECT_EQ(cut.Value().date(), kDay);

  const CTimeDate built(9, 5, kDay);
  EXPECT_EQ(built.Value().time(), os_time(9, 5));
  EXPECT_EQ(built.Value().date(), kDay);
  EXPECT_EQ(&built.Value().time_zone(), &os_time_zone::default_zone());

  // A UTC value stays UTC: only the seconds go.
  const CTimeDate utc(os_time_and_date(os_time(23, 59, 30), kDay, os_time_zone::greenwich()));
  EXPECT_EQ(&utc.Value().time_zone(), &os_time_zone::greenwich());
  EXPECT_EQ(utc.Value().time(), os_time(23, 59));

  CTimeDate assigned;
  EXPECT_EQ(assigned.Value(), os_time_and_date());
  assigned = built;
  EXPECT_EQ(assigned.Value(), built.Value());
}

TEST(TimeDateTest, LessOrEqual) {
  EXPECT_TRUE(CTimeDate(10, 0, kDay) <= CTimeDate(10, 0, kDay));
  EXPECT_TRUE(CTimeDate(10, 0, kDay) <= CTimeDate(10, 1, kDay));
  EXPECT_FALSE(CTimeDate(10, 1, kDay) <= CTimeDate(10, 0, kDay));
  EXPECT_TRUE(CTimeDate(23, 59, kDay) <= CTimeDate(0, 0, os_date(kDay.julian_day() + 1)));
}

TEST(TimedIntervalTest, PollsAndMovesOn) {
  CTimedInterval timer(At(10, 0, 42), 15);
  EXPECT_EQ(timer.NextTime().Value(), At(10, 0));
  const struct {
    os_time_and_date now;
    bool ready;
    os_time_and_date next;
  } polls[] = {
      {At(9, 59, 59), false, At(10, 0)},
      {At(10, 0, 30), true, At(10, 15)},
      {At(10, 14, 59), false, At(10, 15)},
      {At(10, 15), true, At(10, 30)},
      // A long gap gives one true and counts on from the poll.
      {At(13, 2, 10), true, At(13, 17)},
      {At(13, 2, 50), false, At(13, 17)},
  };
  for (const auto& p : polls) {
    SCOPED_TRACE(p.now.to_string());
    EXPECT_EQ(timer.TimerReady(p.now), p.ready);
    EXPECT_EQ(timer.NextTime().Value(), p.next);
  }
}

TEST(TimedIntervalTest, ZeroIntervalIsAlwaysDue) {
  CTimedInterval timer(At(8, 0), 0);
  EXPECT_TRUE(timer.TimerReady(At(8, 0)));
  EXPECT_TRUE(timer.TimerReady(At(8, 0, 30)));
  EXPECT_EQ(timer.NextTime().Value(), At(8, 0));
}

TEST(TimedIntervalTest, IntervalCrossesMidnight) {
  CTimedInterval timer(At(23, 50), 30);
  EXPECT_TRUE(timer.TimerReady(At(23, 55)));
  EXPECT_EQ(timer.NextTime().Value(), os_time_and_date(os_time(0, 25), os_date(kDay.julian_day() + 1)));
}

TEST(TimedIntervalTest, PollAtCurrentTime) {
  CTimedInterval due(At(0, 0), 60);  // long past
  EXPECT_TRUE(due.TimerReady());
  EXPECT_FALSE(due.TimerReady());
}

TEST(TimedIntervalTest, ComparesNextTimesOnly) {
  EXPECT_TRUE(CTimedInterval(At(10, 0), 5) == CTimedInterval(At(10, 0, 30), 60));
  EXPECT_TRUE(CTimedInterval(At(9, 0), 60) < CTimedInterval(At(10, 0), 5));
  EXPECT_FALSE(CTimedInterval(At(10, 0), 5) < CTimedInterval(At(10, 0), 60));
  EXPECT_TRUE(CTimedInterval() == CTimedInterval());
}

TEST(TimedIntervalTest, Printing) {
  EXPECT_EQ(Printed(CTimedInterval(At(10, 5, 9), 15)), "03/14/2024 10:05:00 every 15 minutes");
  EXPECT_EQ(Printed(CTimedInterval(At(0, 0), 65535)), "03/14/2024 00:00:00 every 65535 minutes");
}

TEST(TimedIntervalTest, StreamForm) {
  const CTimedInterval timer(os_time_and_date(os_time(13, 5), os_date(2440588)), 15);
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << timer; });
  EXPECT_EQ(kxtest::Hex(bytes),
            kxtest::Hex(kxtest::Unhex("00000000 000d 0005 0000 00000000 00253d8c 000f")));
  CTimedInterval back;
  ASSERT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(back, timer);
  EXPECT_EQ(back.Interval(), 15);
  EXPECT_FALSE(kxtest::StreamRead(bytes.substr(0, bytes.size() - 1),
                                  [&](CObjectStream& s) { s >> back; }));
}

struct WindowCase {
  os_time start;
  os_time end;
  os_time t;
  bool in;
};

TEST(TimeWindowTest, InWindow) {
  const WindowCase cases[] = {
      {os_time(8, 0), os_time(17, 0), os_time(12, 0), true},
      {os_time(8, 0), os_time(17, 0), os_time(8, 0), false},
      {os_time(8, 0), os_time(17, 0), os_time(8, 0, 0, 1), true},
      {os_time(8, 0), os_time(17, 0), os_time(17, 0), false},
      {os_time(8, 0), os_time(17, 0), os_time(16, 59, 59, 999999), true},
      {os_time(8, 0), os_time(17, 0), os_time(20, 0), false},
      {os_time(8, 0), os_time(17, 0), os_time(7, 0), false},
      {os_time(22, 0), os_time(6, 0), os_time(23, 0), true},
      {os_time(22, 0), os_time(6, 0), os_time(2, 0), true},
      {os_time(22, 0), os_time(6, 0), os_time(0, 0), true},
      {os_time(22, 0), os_time(6, 0), os_time(22, 0), false},
      {os_time(22, 0), os_time(6, 0), os_time(6, 0), false},
      {os_time(22, 0), os_time(6, 0), os_time(12, 0), false},
      {os_time(9, 0), os_time(9, 0), os_time(9, 0), true},
      {os_time(9, 0), os_time(9, 0), os_time(0, 0), true},
      {os_time(9, 0), os_time(9, 0), os_time(23, 59, 59), true},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.start.to_string() + " to " + c.end.to_string() + " at " + c.t.to_string());
    EXPECT_EQ(CTimeWindow(c.start, c.end).InWindow(c.t), c.in);
  }
  EXPECT_TRUE(CTimeWindow().InWindow());  // 00:00 to 00:00: the whole day
}

TEST(TimeWindowTest, ComparisonsAndPrinting) {
  const CTimeWindow a(os_time(8, 0), os_time(17, 0));
  const CTimeWindow b(os_time(8, 0), os_time(18, 0));
  const CTimeWindow c(os_time(9, 0), os_time(10, 0));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a < c);
  EXPECT_TRUE(a == CTimeWindow(a));
  CTimeWindow assigned;
  assigned = c;
  EXPECT_TRUE(assigned == c);
  EXPECT_EQ(Printed(CTimeWindow(os_time(22, 0), os_time(6, 30, 15))), "22:00:00 to 06:30:15");
}

TEST(ScheduleListsTest, TimeDateListBytesAndReadBack) {
  const std::list<CTimeDate> list = {
      CTimeDate(os_time_and_date(os_time(13, 5), os_date(2440588), os_time_zone::greenwich())),
      CTimeDate(23, 59, os_date(2460384)),
  };
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << list; });
  EXPECT_EQ(kxtest::Hex(bytes), kxtest::Hex(kxtest::Unhex(
                                    "00000002"
                                    "01010101 000d 0005 0000 00000000 00253d8c"
                                    "00000000 0017 003b 0000 00000000 00258ae0")));
  EXPECT_EQ(bytes.size(), 4u + 18 * 2);
  std::list<CTimeDate> back = {CTimeDate()};
  ASSERT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.front().Value(), list.front().Value());
  EXPECT_EQ(&back.front().Value().time_zone(), &os_time_zone::greenwich());
  EXPECT_EQ(back.back().Value(), list.back().Value());
  EXPECT_EQ(back.back().Value().time(), os_time(23, 59));
}

TEST(ScheduleListsTest, TimeDateReadKeepsSeconds) {
  // A stored value is taken as it is; only the constructors cut to the minute.
  std::list<CTimeDate> back;
  ASSERT_TRUE(kxtest::StreamRead(
      kxtest::Unhex("00000001 00000000 000d 0005 0009 000000fa 00253d8c"),
      [&](CObjectStream& s) { s >> back; }));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.front().Value().time(), os_time(13, 5, 9, 250));
}

TEST(ScheduleListsTest, TimeWindowListBytesAndReadBack) {
  const std::list<CTimeWindow> list = {
      CTimeWindow(os_time(22, 0), os_time(6, 0)),
      CTimeWindow(os_time(8, 30, 15, 250), os_time(17, 0)),
  };
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << list; });
  EXPECT_EQ(kxtest::Hex(bytes), kxtest::Hex(kxtest::Unhex(
                                    "00000002"
                                    "0016 0000 0000 00000000  0006 0000 0000 00000000"
                                    "0008 001e 000f 000000fa  0011 0000 0000 00000000")));
  EXPECT_EQ(bytes.size(), 4u + 20 * 2);
  std::list<CTimeWindow> back;
  ASSERT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(back, list);
}

TEST(ScheduleListsTest, EmptyListsAreACount) {
  for (const std::string& bytes :
       {kxtest::StreamBytes([](CObjectStream& s) { s << std::list<CTimeDate>(); }),
        kxtest::StreamBytes([](CObjectStream& s) { s << std::list<CTimeWindow>(); })}) {
    EXPECT_EQ(kxtest::Hex(bytes), "00 00 00 00");
  }
  std::list<CTimeWindow> back = {CTimeWindow()};
  ASSERT_TRUE(kxtest::StreamRead(kxtest::Unhex("00000000"), [&](CObjectStream& s) { s >> back; }));
  EXPECT_TRUE(back.empty());
}

TEST(ScheduleListsTest, DamagedCountsFailWithBoundedLists) {
  // A count of 4294967295 with one element after it.
  std::list<CTimeDate> dates;
  EXPECT_FALSE(kxtest::StreamRead(
      kxtest::Unhex("ffffffff 00000000 000d 0005 0000 00000000 00253d8c 0102"),
      [&](CObjectStream& s) { s >> dates; }));
  EXPECT_LE(dates.size(), 1u);

  std::list<CTimeWindow> windows;
  EXPECT_FALSE(kxtest::StreamRead(
      kxtest::Unhex("ffffffff 0016 0000 0000 00000000 0006 0000 0000 00000000 01"),
      [&](CObjectStream& s) { s >> windows; }));
  EXPECT_LE(windows.size(), 1u);

  // Cut anywhere, the reads fail and keep only what arrived whole.
  const std::string bytes = kxtest::StreamBytes([](CObjectStream& s) {
    s << std::list<CTimeWindow>{CTimeWindow(os_time(1, 0), os_time(2, 0)),
                                CTimeWindow(os_time(3, 0), os_time(4, 0))};
  });
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::list<CTimeWindow> back;
    EXPECT_FALSE(kxtest::StreamRead(bytes.substr(0, cut), [&](CObjectStream& s) { s >> back; }));
    EXPECT_EQ(back.size(), cut >= 4 ? (cut - 4) / 20 : 0u);
  }
}

}  // namespace
