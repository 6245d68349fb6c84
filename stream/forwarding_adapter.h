// CForwardingAdapter: an adapter that passes every value and raw run to the next adapter
// unchanged. Adapters that act on only a few operations (checking, counting, limiting) derive
// from it and override those. It owns the adapter below it, as every adapter does.
#pragma once

#include "stream/adapter.h"

class CForwardingAdapter : public CAdapter {
 public:
  explicit CForwardingAdapter(CAdapter* next);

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
