// CNDRAdapter: the byte-order adapter. Writes put 16-, 32- and 64-bit integers, and the
// IEEE-754 bit patterns of floats and doubles, into network byte order (most significant byte
// first); reads swap what comes up from below into host order again. Single bytes, bools,
// buffers and raw runs pass unchanged. A write converts a copy and never changes the caller's
// variable; a read that the stream below skips leaves it as it was. It owns the adapter below it.
//
// CNDRAdapterOver<Below> is the same adapter over a next adapter of a known final type
// (stream/adapter_over.h), for chains fixed when they are built; CNDRAdapter is it over any
// CAdapter.
//
// SwapBytes reverses `count` bytes in place (the middle byte of an odd count stays put).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/net/winsock.h"
#include "stream/adapter_over.h"

void SwapBytes(void* data, int count);

// The network form of a value and back (the same swap both ways on this host). The 64-bit
// integers and the floating-point bit patterns are reordered whole.
inline unsigned short NetworkOrder(unsigned short v) { return htons(v); }
inline short NetworkOrder(short v) { return static_cast<short>(htons(static_cast<unsigned short>(v))); }
inline unsigned int NetworkOrder(unsigned int v) { return htonl(v); }
inline int NetworkOrder(int v) { return static_cast<int>(htonl(static_cast<unsigned int>(v))); }
inline std::uint64_t NetworkOrder(std::uint64_t v) {
  return (static_cast<std::uint64_t>(htonl(static_cast<std::uint32_t>(v))) << 32) | htonl(static_cast<std::uint32_t>(v >> 32));
}
inline __int64 NetworkOrder(__int64 v) {
  return static_cast<__int64>(NetworkOrder(static_cast<std::uint64_t>(v)));
}
// A float or double as its bit pattern (unsigned int or 64-bit) reordered.
template <typename Bits, typename Float>
Float NetworkOrderOfBits(Float v) {
  static_assert(sizeof(Bits) == sizeof(Float));
  Bits bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = NetworkOrder(bits);
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
inline float NetworkOrder(float v) { return NetworkOrderOfBits<unsigned int>(v); }
inline double NetworkOrder(double v) { return NetworkOrderOfBits<std::uint64_t>(v); }

template <class Below>
class CNDRAdapterOver : public CAdapterOver<Below> {
 public:
  explicit CNDRAdapterOver(Below* next) : CAdapterOver<Below>(next) {}

  CAdapter& operator<<(const CBuffer& value) override { return this->PassDown(value); }
  CAdapter& operator<<(double value) override { return this->PassDown(NetworkOrder(value)); }
  CAdapter& operator<<(float value) override { return this->PassDown(NetworkOrder(value)); }
  CAdapter& operator<<(std::uint64_t value) override { return this->PassDown(NetworkOrder(value)); }
  CAdapter& operator<<(__int64 value) override { return this->PassDown(NetworkOrder(value)); }
  CAdapter& operator<<(unsigned int value) override { return this->PassDown(NetworkOrder(value)); }
  // The signed integers go down as their unsigned network form.
  CAdapter& operator<<(int value) override {
    return this->PassDown(NetworkOrder(static_cast<unsigned int>(value)));
  }
  CAdapter& operator<<(unsigned short value) override { return this->PassDown(NetworkOrder(value)); }
  CAdapter& operator<<(short value) override {
    return this->PassDown(NetworkOrder(static_cast<unsigned short>(value)));
  }
  CAdapter& operator<<(bool value) override { return this->PassDown(value); }
  CAdapter& operator<<(unsigned char value) override { return this->PassDown(value); }
  CAdapter& operator<<(char value) override { return this->PassDown(value); }

  CAdapter& operator>>(CBuffer& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(double& value) override { return Swapped(value); }
  CAdapter& operator>>(float& value) override { return Swapped(value); }
  CAdapter& operator>>(std::uint64_t& value) override { return Swapped(value); }
  CAdapter& operator>>(__int64& value) override { return Swapped(value); }
  CAdapter& operator>>(unsigned int& value) override { return Swapped(value); }
  CAdapter& operator>>(int& value) override { return Swapped(value); }
  CAdapter& operator>>(unsigned short& value) override { return Swapped(value); }
  CAdapter& operator>>(short& value) override { return Swapped(value); }
  CAdapter& operator>>(bool& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(unsigned char& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(char& value) override { return this->FillFromBelow(value); }

  void RawWrite(const void* data, unsigned int length) override { this->below().RawWrite(data, length); }
  void RawRead(void* data, unsigned int length) override { this->below().RawRead(data, length); }

 private:
  // The next adapter fills the network form of the current value, which is then turned back,
  // so a read that is skipped below leaves the caller's variable as it was.
  template <typename T>
  CAdapter& Swapped(T& value) {
    T wire = NetworkOrder(value);
    this->below() >> wire;
    value = NetworkOrder(wire);
    return *this;
  }
};

extern template class CNDRAdapterOver<CAdapter>;

class CNDRAdapter : public CNDRAdapterOver<CAdapter> {
 public:
  explicit CNDRAdapter(CAdapter* next);
};
