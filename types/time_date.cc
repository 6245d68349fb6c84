#include "types/time_date.h"

#include "stream/container_encoding.h"
#include "stream/object_stream.h"

CTimeDate::CTimeDate() = default;

CTimeDate::CTimeDate(unsigned short hours, unsigned short minutes, const os_date& date)
    : m_time_and_date(os_time(hours, minutes, 0, 0), date) {}

CTimeDate::CTimeDate(const os_time_and_date& value)
    : m_time_and_date(os_time(value.time().hours(), value.time().minutes(), 0, 0), value.date(),
                      value.time_zone()) {}

CTimeDate::CTimeDate(const CTimeDate& other) = default;
CTimeDate& CTimeDate::operator=(const CTimeDate& other) = default;

bool operator<=(const CTimeDate& a, const CTimeDate& b) { return !(b.Value() < a.Value()); }

CObjectStream& operator<<(CObjectStream& stream, const CTimeDate& value) {
  return stream << value.m_time_and_date;
}

CObjectStream& operator>>(CObjectStream& stream, CTimeDate& value) {
  return stream >> value.m_time_and_date;
}

CObjectStream& operator<<(CObjectStream& stream, const std::list<CTimeDate>& list) {
  return WriterHelper(stream, list);
}

CObjectStream& operator>>(CObjectStream& stream, std::list<CTimeDate>& list) {
  CTimeDate element;
  return ReaderHelper(stream, list, element);
}
