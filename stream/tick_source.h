// CTickSource: a thread that ticks an os_event_semaphore at a fixed period, for the bandwidth
// meter's feeder or any other waiter that wants one wake per tick.
//
// Each tick counts itself (Ticks()) and then pulses the event, waking exactly the threads
// waiting on it at that moment: the event is never left posted, so a waiter wakes once per
// tick. The first tick comes one period after construction; ticks are scheduled on a steady
// clock from the start, so a late tick does not shift the ones after it. The destructor stops
// the thread and waits for it; the event must outlive the source.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

class os_event_semaphore;

class CTickSource {
 public:
  CTickSource(os_event_semaphore& event, std::chrono::microseconds period);
  ~CTickSource();
  CTickSource(const CTickSource&) = delete;
  CTickSource& operator=(const CTickSource&) = delete;

  // Ticks made so far; a waiter woken by tick k sees at least k.
  std::uint64_t Ticks() const { return m_nTicks.load(); }
  std::chrono::microseconds Period() const { return m_Period; }

 private:
  void Run(std::stop_token stop);

  os_event_semaphore& m_Event;
  const std::chrono::microseconds m_Period;
  std::atomic<std::uint64_t> m_nTicks;
  std::mutex m_Mutex;
  std::condition_variable_any m_Stopped;
  std::jthread m_Thread;  // last: starts once the rest is built
};
