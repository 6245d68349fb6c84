#include "convert/schedule_read_adapter.h"

#include "mem/buffer.h"

namespace {

// The width of the adapter bool in the stream: one byte repeated four times.
constexpr unsigned int kAdapterBoolBytes = 4;

}  // namespace

CScheduleReadAdapter::CScheduleReadAdapter(CBinaryStreamAdapter* next) : CForwardingAdapterOver(next) {}

CAdapter& CScheduleReadAdapter::operator>>(CBuffer& value) {
  if (!Good()) return *this;
  below() >> value;
  if (Ok()) m_nConsumed += value.Size();
  return *this;
}

CAdapter& CScheduleReadAdapter::operator>>(bool& value) {
  if (!Good()) return *this;
  unsigned char bytes[kAdapterBoolBytes] = {};
  below().RawRead(bytes, kAdapterBoolBytes);
  if (!Ok()) return *this;
  m_nConsumed += kAdapterBoolBytes;
  bool all_equal = true;
  for (unsigned char b : bytes) all_equal = all_equal && b == bytes[0];
  if (!all_equal || bytes[0] > 1) {
    m_bBadBool = true;
    SetFailed();
    return *this;
  }
  value = bytes[0] != 0;
  return *this;
}

std::uint64_t CScheduleReadAdapter::BytesAvailable() {
  if (!m_bTotalKnown) {
    const std::uint64_t medium = below().BytesAvailable();
    if (medium == kUnknownBytesAvailable || !Good()) return medium;
    m_nTotal = m_nConsumed + medium;
    m_bTotalKnown = true;
  }
  if (!Good()) return 0;
  return m_nTotal > m_nConsumed ? m_nTotal - m_nConsumed : 0;
}
