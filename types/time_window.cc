#include "types/time_window.h"

#include "stream/container_encoding.h"
#include "stream/object_stream.h"

CTimeWindow::CTimeWindow() = default;

CTimeWindow::CTimeWindow(const os_time& start, const os_time& end) : m_start(start), m_end(end) {}

CTimeWindow::CTimeWindow(const CTimeWindow& other) = default;
CTimeWindow& CTimeWindow::operator=(const CTimeWindow& other) = default;
CTimeWindow::~CTimeWindow() = default;

void CTimeWindow::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  *stream << m_start << m_end;
}

void CTimeWindow::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  *stream >> m_start >> m_end;
}

bool CTimeWindow::InWindow(const os_time& t) const {
  if (m_start < m_end) return m_start < t && t < m_end;
  if (m_end < m_start) return (t < m_start && t < m_end) || (m_start < t && m_end < t);
  return true;
}

bool CTimeWindow::InWindow() const { return InWindow(os_time::now()); }

bool CTimeWindow::operator==(const CTimeWindow& other) const {
  return m_start == other.m_start && m_end == other.m_end;
}

bool CTimeWindow::operator<(const CTimeWindow& other) const { return m_start < other.m_start; }

std::ostream& operator<<(std::ostream& os, const CTimeWindow& window) {
  window.Start().print(os);
  os << " to ";
  window.End().print(os);
  return os;
}

CObjectStream& operator<<(CObjectStream& stream, const std::list<CTimeWindow>& list) {
  return WriterHelper(stream, list);
}

CObjectStream& operator>>(CObjectStream& stream, std::list<CTimeWindow>& list) {
  CTimeWindow element;
  return ReaderHelper(stream, list, element);
}
