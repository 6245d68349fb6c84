// CTimedInterval: a next-due time (to the minute) with a repeat interval in minutes. Polling
// it with TimerReady() answers whether it is due and, when it is, moves the next time on to
// the poll's minute plus the interval, so missed periods are not made up.
//
// Stream form: the next time's os_time_and_date, then the interval as u16.
#pragma once

#include <ostream>

#include "stream/streamable_object.h"
#include "toolkit/os_time_and_date.h"
#include "types/time_date.h"

class CObjectStream;

class CTimedInterval : public CStreamableObject {
 public:
  CTimedInterval();
  // The first due time is `first` cut to the minute.
  CTimedInterval(const os_time_and_date& first, unsigned short interval);
  ~CTimedInterval() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  // Polls at the current time.
  bool TimerReady();
  // Polls as if the current time were `now`.
  bool TimerReady(const os_time_and_date& now);

  const CTimeDate& NextTime() const { return m_next; }
  unsigned short Interval() const { return m_interval; }

  // Both compare the next times only.
  bool operator<(const CTimedInterval& other) const;
  bool operator==(const CTimedInterval& other) const;

 private:
  CTimeDate m_next;
  unsigned short m_interval;
};

// "<next time> every <interval> minutes".
std::ostream& operator<<(std::ostream& os, const CTimedInterval& interval);
