// CTimeDate: a date and time of day at minute precision, as the schedule holds it; given a
// time, the constructors drop its seconds and microseconds. Where it is streamed (the schedule file's
// list of them) it is exactly its os_time_and_date: zone flag, time of day, Julian Day Number.
#pragma once

#include <list>

#include "toolkit/os_date.h"
#include "toolkit/os_time_and_date.h"

class CObjectStream;

class CTimeDate {
 public:
  CTimeDate();
  // hours:minutes:00.000000 on `date`, in the toolkit's default zone.
  CTimeDate(unsigned short hours, unsigned short minutes, const os_date& date);
  // The value's date and zone with its time cut to hours and minutes.
  CTimeDate(const os_time_and_date& value);
  CTimeDate(const CTimeDate& other);
  CTimeDate& operator=(const CTimeDate& other);

  const os_time_and_date& Value() const { return m_time_and_date; }

  friend CObjectStream& operator<<(CObjectStream& stream, const CTimeDate& value);
  friend CObjectStream& operator>>(CObjectStream& stream, CTimeDate& value);

 private:
  os_time_and_date m_time_and_date;
};

// True when b is not earlier than a.
bool operator<=(const CTimeDate& a, const CTimeDate& b);

// A u32 count, then each element's time and date.
CObjectStream& operator<<(CObjectStream& stream, const std::list<CTimeDate>& list);
CObjectStream& operator>>(CObjectStream& stream, std::list<CTimeDate>& list);
