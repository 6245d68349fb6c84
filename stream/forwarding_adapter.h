// CForwardingAdapter: an adapter that passes every value and raw run to the next adapter
// unchanged. Adapters that act on only a few operations (checking, counting, limiting) derive
// from it and override those. It owns the adapter below it, as every adapter does.
//
// CForwardingAdapterOver<Below> is the same over a next adapter of a known final type
// (stream/adapter_over.h), for chains fixed when they are built; CForwardingAdapter is it over
// any CAdapter.
#pragma once

#include "stream/adapter_over.h"

template <class Below>
class CForwardingAdapterOver : public CAdapterOver<Below> {
 public:
  explicit CForwardingAdapterOver(Below* next) : CAdapterOver<Below>(next) {}

  CAdapter& operator<<(const CBuffer& value) override { return this->PassDown(value); }
  CAdapter& operator<<(double value) override { return this->PassDown(value); }
  CAdapter& operator<<(float value) override { return this->PassDown(value); }
  CAdapter& operator<<(std::uint64_t value) override { return this->PassDown(value); }
  CAdapter& operator<<(__int64 value) override { return this->PassDown(value); }
  CAdapter& operator<<(unsigned int value) override { return this->PassDown(value); }
  CAdapter& operator<<(int value) override { return this->PassDown(value); }
  CAdapter& operator<<(unsigned short value) override { return this->PassDown(value); }
  CAdapter& operator<<(short value) override { return this->PassDown(value); }
  CAdapter& operator<<(bool value) override { return this->PassDown(value); }
  CAdapter& operator<<(unsigned char value) override { return this->PassDown(value); }
  CAdapter& operator<<(char value) override { return this->PassDown(value); }

  CAdapter& operator>>(CBuffer& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(double& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(float& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(std::uint64_t& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(__int64& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(unsigned int& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(int& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(unsigned short& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(short& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(bool& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(unsigned char& value) override { return this->FillFromBelow(value); }
  CAdapter& operator>>(char& value) override { return this->FillFromBelow(value); }

  void RawWrite(const void* data, unsigned int length) override { this->below().RawWrite(data, length); }
  void RawRead(void* data, unsigned int length) override { this->below().RawRead(data, length); }
};

extern template class CForwardingAdapterOver<CAdapter>;

class CForwardingAdapter : public CForwardingAdapterOver<CAdapter> {
 public:
  explicit CForwardingAdapter(CAdapter* next);
};
