// CNoMediumAdapter: a bottom adapter with nothing under it. Every write and read is skipped and
// the state queries answer false, so a stream built over it is safe to use and never Ok.
#pragma once

#include "stream/adapter.h"

class CNoMediumAdapter : public CAdapter {
 public:
  CNoMediumAdapter();

  CAdapter& operator<<(const CBuffer&) override { return *this; }
  CAdapter& operator<<(double) override { return *this; }
  CAdapter& operator<<(float) override { return *this; }
  CAdapter& operator<<(std::uint64_t) override { return *this; }
  CAdapter& operator<<(__int64) override { return *this; }
  CAdapter& operator<<(unsigned int) override { return *this; }
  CAdapter& operator<<(int) override { return *this; }
  CAdapter& operator<<(unsigned short) override { return *this; }
  CAdapter& operator<<(short) override { return *this; }
  CAdapter& operator<<(bool) override { return *this; }
  CAdapter& operator<<(unsigned char) override { return *this; }
  CAdapter& operator<<(char) override { return *this; }

  CAdapter& operator>>(CBuffer&) override { return *this; }
  CAdapter& operator>>(double&) override { return *this; }
  CAdapter& operator>>(float&) override { return *this; }
  CAdapter& operator>>(std::uint64_t&) override { return *this; }
  CAdapter& operator>>(__int64&) override { return *this; }
  CAdapter& operator>>(unsigned int&) override { return *this; }
  CAdapter& operator>>(int&) override { return *this; }
  CAdapter& operator>>(unsigned short&) override { return *this; }
  CAdapter& operator>>(short&) override { return *this; }
  CAdapter& operator>>(bool&) override { return *this; }
  CAdapter& operator>>(unsigned char&) override { return *this; }
  CAdapter& operator>>(char&) override { return *this; }

  void RawWrite(const void*, unsigned int) override {}
  void RawRead(void*, unsigned int) override {}
};
