#include "convert/schedule_read_adapter.h"

#include "mem/buffer.h"

namespace {

// The width of the adapter bool in the stream: one byte repeated four times.
constexpr unsigned int kAdapterBoolBytes = 4;

}  // namespace

CScheduleReadAdapter::CScheduleReadAdapter(CAdapter* next) : CForwardingAdapter(next) {}

// The adapter below skips a read on a stream that is no longer good; a read that did not
// arrive in full leaves the stream failed and is not counted.
template <typename T>
CAdapter& CScheduleReadAdapter::Read(T& value) {
  *m_pNext >> value;
  if (Ok()) m_nConsumed += sizeof(T);
  return *this;
}

CAdapter& CScheduleReadAdapter::operator>>(CBuffer& value) {
  if (!Good()) return *this;
  *m_pNext >> value;
  if (Ok()) m_nConsumed += value.Size();
  return *this;
}
CAdapter& CScheduleReadAdapter::operator>>(double& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(float& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(std::uint64_t& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(__int64& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(unsigned int& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(int& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(unsigned short& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(short& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(unsigned char& value) { return Read(value); }
CAdapter& CScheduleReadAdapter::operator>>(char& value) { return Read(value); }

CAdapter& CScheduleReadAdapter::operator>>(bool& value) {
  if (!Good()) return *this;
  unsigned char bytes[kAdapterBoolBytes] = {};
  m_pNext->RawRead(bytes, kAdapterBoolBytes);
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

void CScheduleReadAdapter::RawRead(void* data, unsigned int length) {
  if (!Good()) return;
  m_pNext->RawRead(data, length);
  if (Ok()) m_nConsumed += length;
}

std::uint64_t CScheduleReadAdapter::BytesAvailable() {
  if (!m_bTotalKnown) {
    const std::uint64_t below = m_pNext->BytesAvailable();
    if (below == kUnknownBytesAvailable || !Good()) return below;
    m_nTotal = m_nConsumed + below;
    m_bTotalKnown = true;
  }
  if (!Good()) return 0;
  return m_nTotal > m_nConsumed ? m_nTotal - m_nConsumed : 0;
}
