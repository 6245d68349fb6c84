// CMeter: a token bucket of bytes (one unit = one byte) refilled on the ticks of an event the
// caller supplies.
//
// The bucket starts full at `capacity`. A feeder thread (started through CQORThread) waits on
// the tick event; every `ticksPerRefill`-th tick tops the bucket up to capacity (units are not
// carried over). lock(n) blocks until n units are there and takes them; greedy_try_lock(n)
// blocks until at least one is there and takes min(n, available). A waiting writer sleeps on
// the counting semaphore's event, posted by the feeder on every refill: the writer
// resets it under the semaphore's mutex whenever there are fewer units than it needs, so a
// wait for more units than are there does not spin.
//
// Limits the caller keeps: capacity at least as large as the largest lock(n) (8 for the
// collar's fixed-size values), ticksPerRefill at least 1; otherwise a write may never finish.
// Keep the tick event going for the meter's whole life: destroying it joins the feeder, which
// notices the stop only on a tick. The event is best pulsed (CTickSource): one
// wake per tick; an event left posted would wake the feeder without end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "toolkit/os_counting_semaphore.h"
#include "thread/qor_thread.h"

class os_event_semaphore;

class CMeter {
 public:
  CMeter(unsigned capacity, unsigned ticksPerRefill, os_event_semaphore& tick);
  virtual ~CMeter();
  CMeter(const CMeter&) = delete;
  CMeter& operator=(const CMeter&) = delete;

  void lock(unsigned n);
  unsigned greedy_try_lock(unsigned n);
  // One tick: every ticksPerRefill-th call tops the bucket up.
  void Feed();

  // Units in the bucket now.
  unsigned Available();

 protected:
  void Feeder();
  static std::uint32_t FeederStub(void* meter);

 private:
  os_counting_semaphore m_Units;
  unsigned m_nCapacity;
  unsigned m_nTicksPerRefill;
  unsigned m_nTickCount;  // touched by the feeder only
  CQORThread m_Feeder;
  os_event_semaphore& m_Tick;
  std::atomic<bool> m_bStop;
};
