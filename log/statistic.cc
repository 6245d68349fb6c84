#include "log/statistic.h"

#include "stream/object_stream.h"

void CStatistic::Update(unsigned int v) {
  m_nValue = v;
  if (m_nMaximum < v) m_nMaximum = v;
  if (m_nValue != 0 && (m_nMinimum == 0 || m_nMinimum > m_nValue)) m_nMinimum = m_nValue;
}

void CStatistic::QORWrite(CObjectStream* stream) const {
  *stream << static_cast<unsigned int>(m_nValue) << static_cast<unsigned int>(m_nReserved1)
          << static_cast<unsigned int>(m_nReserved2) << static_cast<unsigned int>(m_nMaximum)
          << static_cast<unsigned int>(m_nMinimum);
}

void CStatistic::QORRead(CObjectStream* stream) {
  unsigned int value = 0, reserved1 = 0, reserved2 = 0, maximum = 0, minimum = 0;
  *stream >> value >> reserved1 >> reserved2 >> maximum >> minimum;
  m_nValue = value;
  m_nReserved1 = reserved1;
  m_nReserved2 = reserved2;
  m_nMaximum = maximum;
  m_nMinimum = minimum;
}
