#include "stream/time_encoding.h"

#include "stream/adapter.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_zone.h"

namespace {

struct TimeFields {
  unsigned short hours = 0;
  unsigned short minutes = 0;
  unsigned short seconds = 0;
  unsigned int microseconds = 0;
};

void WriteFields(CAdapter& a, const os_time& t) {
  a << static_cast<unsigned short>(t.hours()) << static_cast<unsigned short>(t.minutes())
    << static_cast<unsigned short>(t.seconds()) << static_cast<unsigned int>(t.microseconds());
}

TimeFields ReadFields(CAdapter& a) {
  TimeFields f;
  a >> f.hours >> f.minutes >> f.seconds >> f.microseconds;
  return f;
}

os_time MakeTime(const TimeFields& f) {
  return os_time(f.hours, f.minutes, f.seconds, f.microseconds);
}

}  // namespace

CAdapter& operator<<(CAdapter& a, const os_time& t) {
  if (a.Good()) WriteFields(a, t);
  return a;
}

CAdapter& operator>>(CAdapter& a, os_time& t) {
  if (!a.Good()) return a;
  TimeFields f = ReadFields(a);
  t = a.Good() ? MakeTime(f) : os_time();
  return a;
}

CAdapter& operator<<(CAdapter& a, const os_time_and_date& t) {
  if (!a.Good()) return a;
  a << (&t.time_zone() == &os_time_zone::greenwich());
  WriteFields(a, t.time());
  a << static_cast<unsigned int>(t.date().julian_day());
  return a;
}

CAdapter& operator>>(CAdapter& a, os_time_and_date& t) {
  if (!a.Good()) return a;
  bool utc = false;
  a >> utc;
  TimeFields f = ReadFields(a);
  unsigned int julian_day = 0;
  a >> julian_day;
  if (!a.Good()) {
    t = os_time_and_date();
  } else if (utc) {
    t = os_time_and_date(MakeTime(f), os_date(static_cast<long>(julian_day)),
                         os_time_zone::greenwich());
  } else {
    t = os_time_and_date(MakeTime(f), os_date(static_cast<long>(julian_day)));
  }
  return a;
}
