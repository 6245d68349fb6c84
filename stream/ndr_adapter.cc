#include "stream/ndr_adapter.h"

#include <utility>

#include "platform/net/winsock.h"

namespace {

// The 64-bit integers and the floating-point bit patterns are reordered whole, as on the
// little-endian hosts the stream form is defined on.
template <typename T>
T Swapped(T value) {
  SwapBytes(&value, sizeof value);
  return value;
}

}  // namespace

void SwapBytes(void* data, int count) {
  unsigned char* low = static_cast<unsigned char*>(data);
  unsigned char* high = low + count - 1;
  while (count > 1) {
    std::swap(*low++, *high--);
    count -= 2;
  }
}

CNDRAdapter::CNDRAdapter(CAdapter* next) : CAdapter(next) {}

CAdapter& CNDRAdapter::operator<<(const CBuffer& value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CNDRAdapter::operator<<(double value) {
  *m_pNext << Swapped(value);
  return *this;
}
CAdapter& CNDRAdapter::operator<<(float value) {
  *m_pNext << Swapped(value);
  return *this;
}
CAdapter& CNDRAdapter::operator<<(std::uint64_t value) {
  *m_pNext << Swapped(value);
  return *this;
}
CAdapter& CNDRAdapter::operator<<(__int64 value) {
  *m_pNext << Swapped(value);
  return *this;
}
CAdapter& CNDRAdapter::operator<<(unsigned int value) {
  *m_pNext << static_cast<unsigned int>(htonl(value));
  return *this;
}
CAdapter& CNDRAdapter::operator<<(int value) {
  *m_pNext << static_cast<unsigned int>(htonl(static_cast<unsigned int>(value)));
  return *this;
}
CAdapter& CNDRAdapter::operator<<(unsigned short value) {
  *m_pNext << static_cast<unsigned short>(htons(value));
  return *this;
}
CAdapter& CNDRAdapter::operator<<(short value) {
  *m_pNext << static_cast<unsigned short>(htons(static_cast<unsigned short>(value)));
  return *this;
}
CAdapter& CNDRAdapter::operator<<(bool value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CNDRAdapter::operator<<(unsigned char value) {
  *m_pNext << value;
  return *this;
}
CAdapter& CNDRAdapter::operator<<(char value) {
  *m_pNext << value;
  return *this;
}

CAdapter& CNDRAdapter::operator>>(CBuffer& value) {
  *m_pNext >> value;
  return *this;
}

// Each read lets the next adapter fill the network form of the current value and converts the
// result back, so a read that the stream skips leaves the caller's variable as it was.
CAdapter& CNDRAdapter::operator>>(double& value) {
  double wire = Swapped(value);
  *m_pNext >> wire;
  value = Swapped(wire);
  return *this;
}
CAdapter& CNDRAdapter::operator>>(float& value) {
  float wire = Swapped(value);
  *m_pNext >> wire;
  value = Swapped(wire);
  return *this;
}
CAdapter& CNDRAdapter::operator>>(std::uint64_t& value) {
  std::uint64_t wire = Swapped(value);
  *m_pNext >> wire;
  value = Swapped(wire);
  return *this;
}
CAdapter& CNDRAdapter::operator>>(__int64& value) {
  __int64 wire = Swapped(value);
  *m_pNext >> wire;
  value = Swapped(wire);
  return *this;
}
CAdapter& CNDRAdapter::operator>>(unsigned int& value) {
  unsigned int wire = htonl(value);
  *m_pNext >> wire;
  value = ntohl(wire);
  return *this;
}
CAdapter& CNDRAdapter::operator>>(int& value) {
  int wire = static_cast<int>(htonl(static_cast<unsigned int>(value)));
  *m_pNext >> wire;
  value = static_cast<int>(ntohl(static_cast<unsigned int>(wire)));
  return *this;
}
CAdapter& CNDRAdapter::operator>>(unsigned short& value) {
  unsigned short wire = htons(value);
  *m_pNext >> wire;
  value = ntohs(wire);
  return *this;
}
CAdapter& CNDRAdapter::operator>>(short& value) {
  short wire = static_cast<short>(htons(static_cast<unsigned short>(value)));
  *m_pNext >> wire;
  value = static_cast<short>(ntohs(static_cast<unsigned short>(wire)));
  return *this;
}
CAdapter& CNDRAdapter::operator>>(bool& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CNDRAdapter::operator>>(unsigned char& value) {
  *m_pNext >> value;
  return *this;
}
CAdapter& CNDRAdapter::operator>>(char& value) {
  *m_pNext >> value;
  return *this;
}

void CNDRAdapter::RawWrite(const void* data, unsigned int length) { m_pNext->RawWrite(data, length); }
void CNDRAdapter::RawRead(void* data, unsigned int length) { m_pNext->RawRead(data, length); }
