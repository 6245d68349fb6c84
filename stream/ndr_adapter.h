// CNDRAdapter: the byte-order adapter. Writes put 16-, 32- and 64-bit integers, and the
// IEEE-754 bit patterns of floats and doubles, into network byte order (most significant byte
// first); reads swap what comes up from below into host order again. Single bytes, bools, buffers and raw runs pass unchanged. A write converts a
// copy and never changes the caller's variable. It owns the adapter below it.
//
// SwapBytes reverses `count` bytes in place (the middle byte of an odd count stays put).
#pragma once

#include "stream/adapter.h"

void SwapBytes(void* data, int count);

class CNDRAdapter : public CAdapter {
 public:
  explicit CNDRAdapter(CAdapter* next);

  CAdapter& operator<<(const CBuffer& value) override;
  CAdapter& operator<<(double value) override;
  CAdapter& operator<<(float value) override;
  CAdapter& operator<<(std::uint64_t value) override;
  CAdapter& operator<<(__int64 value) override;
  CAdapter& operator<<(unsigned int value) override;
  CAdapter& operator<<(int value) override;
  CAdapter& operator<<(unsigned short value) override;
  CAdapter& operator<<(short value) override;
  CAdapter& operator<<(bool value) override;
  CAdapter& operator<<(unsigned char value) override;
  CAdapter& operator<<(char value) override;

  CAdapter& operator>>(CBuffer& value) override;
  CAdapter& operator>>(double& value) override;
  CAdapter& operator>>(float& value) override;
  CAdapter& operator>>(std::uint64_t& value) override;
  CAdapter& operator>>(__int64& value) override;
  CAdapter& operator>>(unsigned int& value) override;
  CAdapter& operator>>(int& value) override;
  CAdapter& operator>>(unsigned short& value) override;
  CAdapter& operator>>(short& value) override;
  CAdapter& operator>>(bool& value) override;
  CAdapter& operator>>(unsigned char& value) override;
  CAdapter& operator>>(char& value) override;

  void RawWrite(const void* data, unsigned int length) override;
  void RawRead(void* data, unsigned int length) override;
};
