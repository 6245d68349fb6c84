#include "types/timed_interval.h"

#include "stream/object_stream.h"
#include "toolkit/os_time_period.h"

namespace {
constexpr __int64 kSecondsPerMinute = 60;
}  // namespace

CTimedInterval::CTimedInterval() : m_interval(0) {}

CTimedInterval::CTimedInterval(const os_time_and_date& first, unsigned short interval)
    : m_next(first), m_interval(interval) {}

CTimedInterval::~CTimedInterval() = default;

void CTimedInterval::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  *stream << m_next << m_interval;
}

void CTimedInterval::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  *stream >> m_next >> m_interval;
}

bool CTimedInterval::TimerReady() { return TimerReady(os_time_and_date::now()); }

bool CTimedInterval::TimerReady(const os_time_and_date& now_exact) {
  const CTimeDate now(now_exact);
  if (!(m_next <= now)) return false;
  // Counted on from the poll, so a long gap gives one true and no catching up.
  m_next = CTimeDate(now.Value() + os_time_period(kSecondsPerMinute * m_interval, 0));
  return true;
}

bool CTimedInterval::operator<(const CTimedInterval& other) const {
  return m_next.Value() < other.m_next.Value();
}

bool CTimedInterval::operator==(const CTimedInterval& other) const {
  return m_next.Value() == other.m_next.Value();
}

std::ostream& operator<<(std::ostream& os, const CTimedInterval& interval) {
  interval.NextTime().Value().print(os);
  os << " every " << static_cast<unsigned>(interval.Interval()) << " minutes";
  return os;
}
