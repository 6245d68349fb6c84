// CBandwidthCollar: the adapter that limits the rate at which bytes reach the bottom adapter.
//
// Placed by CObjectStream::SetBandwidthLimit directly above the bottom adapter, it takes units
// (bytes) from its CMeter before forwarding each write to the next adapter: a fixed-size value
// waits until all its bytes' units are there and goes at once (a bool costs 1); a CBuffer or
// raw run goes out in pieces, each as large as the units that are there, so a long write flows
// at the refill rate without waiting for its whole length. Reads neither wait nor take units; a
// CBuffer is read as a raw run of its Size() bytes. Flush, Reset and the state queries pass
// through. While debug messages are enabled it logs its creation and destruction and, before
// each piece of a buffer write, the bytes sent so far and the buffer's size ("0 < 5000").
#pragma once

#include "stream/forwarding_adapter.h"
#include "stream/meter.h"

class os_event_semaphore;

class CBandwidthCollar : public CForwardingAdapter {
 public:
  // The bucket holds `capacity` bytes and is refilled every `ticksPerRefill` ticks of `tick`,
  // which must keep ticking until the collar is destroyed. Owns `next`.
  CBandwidthCollar(CAdapter* next, int capacity, int ticksPerRefill, os_event_semaphore& tick);
  ~CBandwidthCollar() override;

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

  using CForwardingAdapter::operator>>;  // the other reads pass through unchanged
  CAdapter& operator>>(CBuffer& value) override;

  void RawWrite(const void* data, unsigned int length) override;

  CMeter& Meter() { return m_Meter; }

 private:
  template <typename T>
  CAdapter& Metered(unsigned units, T value);
  void WritePieces(const void* data, unsigned int length, bool logProgress);

  CMeter m_Meter;
};
