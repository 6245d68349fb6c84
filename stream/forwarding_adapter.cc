#include "stream/forwarding_adapter.h"

CForwardingAdapter::CForwardingAdapter(CAdapter* next) : CAdapter(next) {}

CAdapter& CForwardingAdapter::operator<<(const CBuffer& value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(double value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(float value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(std::uint64_t value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(__int64 value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(unsigned int value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(int value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(unsigned short value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(short value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(bool value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(unsigned char value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator<<(char value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(CBuffer& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(double& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(float& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(std::uint64_t& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(__int64& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(unsigned int& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(int& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(unsigned short& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(short& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(bool& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(unsigned char& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CForwardingAdapter::operator>>(char& value) {
  *m_pNext >> value;
  return *this;
}
void CForwardingAdapter::RawWrite(const void* data, unsigned int length) { m_pNext->RawWrite(data, length); }
void CForwardingAdapter::RawRead(void* data, unsigned int length) { m_pNext->RawRead(data, length); }
