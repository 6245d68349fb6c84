// Stream forms of the toolkit's time of day and time and date, at any level of a chain.
//
//   os_time            hours, minutes, seconds (u16 each), microseconds (u32)
//   os_time_and_date   adapter bool: is the zone os_time_zone::greenwich() (by identity);
//                      the os_time form; u32 Julian Day Number of the date
// Only the UTC zone is kept; any other zone reads back in the toolkit's default zone.
//
// On a stream that is not Good() at the start nothing happens; a read that fails part-way sets
// the value to the toolkit's default, never to a half-built value. A time or date that cannot
// exist throws the toolkit's os_time_toolkit_error, as its constructors do.
//
// WriteTime, ReadTime, WriteTimeAndDate and ReadTimeAndDate are the forms themselves, for any
// adapter type A: the operators on CAdapter use them through virtual calls, a typed chain
// (stream/typed_object_stream.h) on its own top adapter's type.
#pragma once

#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_zone.h"

class CAdapter;

namespace time_encoding {

struct TimeFields {
  unsigned short hours = 0;
  unsigned short minutes = 0;
  unsigned short seconds = 0;
  unsigned int microseconds = 0;
};

template <class A>
void WriteFields(A& a, const os_time& t) {
  a << static_cast<unsigned short>(t.hours());
  a << static_cast<unsigned short>(t.minutes());
  a << static_cast<unsigned short>(t.seconds());
  a << static_cast<unsigned int>(t.microseconds());
}

template <class A>
TimeFields ReadFields(A& a) {
  TimeFields f;
  a >> f.hours;
  a >> f.minutes;
  a >> f.seconds;
  a >> f.microseconds;
  return f;
}

inline os_time MakeTime(const TimeFields& f) { return os_time(f.hours, f.minutes, f.seconds, f.microseconds); }

}  // namespace time_encoding

template <class A>
void WriteTime(A& a, const os_time& t) {
  if (a.Good()) time_encoding::WriteFields(a, t);
}

template <class A>
void ReadTime(A& a, os_time& t) {
  if (!a.Good()) return;
  const time_encoding::TimeFields f = time_encoding::ReadFields(a);
  t = a.Good() ? time_encoding::MakeTime(f) : os_time();
}

template <class A>
void WriteTimeAndDate(A& a, const os_time_and_date& t) {
  if (!a.Good()) return;
  a << (&t.time_zone() == &os_time_zone::greenwich());
  time_encoding::WriteFields(a, t.time());
  a << static_cast<unsigned int>(t.date().julian_day());
}

template <class A>
void ReadTimeAndDate(A& a, os_time_and_date& t) {
  if (!a.Good()) return;
  bool utc = false;
  a >> utc;
  const time_encoding::TimeFields f = time_encoding::ReadFields(a);
  unsigned int julian_day = 0;
  a >> julian_day;
  if (!a.Good()) {
    t = os_time_and_date();
  } else if (utc) {
    t = os_time_and_date(time_encoding::MakeTime(f), os_date(static_cast<long>(julian_day)),
                         os_time_zone::greenwich());
  } else {
    t = os_time_and_date(time_encoding::MakeTime(f), os_date(static_cast<long>(julian_day)));
  }
}

CAdapter& operator<<(CAdapter& a, const os_time& t);
CAdapter& operator>>(CAdapter& a, os_time& t);
CAdapter& operator<<(CAdapter& a, const os_time_and_date& t);
CAdapter& operator>>(CAdapter& a, os_time_and_date& t);
