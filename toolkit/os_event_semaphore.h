// os_event_semaphore: a manual-reset event of the threads of one process.
//
// os_event_semaphore(false) is created not posted, (true) posted. post() posts it and wakes
// every waiter; it stays posted, and wait() returns at once, until reset(). pulse() releases
// only the threads already waiting and leaves the event reset: whoever starts waiting after
// it needs the next post or pulse. Every operation may be
// called from any thread; a failing system call throws os_thread_toolkit_error.
//
// wait(os_mutex&) is for a caller that tests a condition under its own lock and must not miss
// a post or pulse made, under that same lock, after the test: it gives back one level of the
// lock and starts waiting as one step, and takes the lock again before it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "toolkit/os_thread_toolkit_error.h"

class os_mutex;

class os_event_semaphore {
 public:
  explicit os_event_semaphore(bool posted = false);
  ~os_event_semaphore() = default;
  os_event_semaphore(const os_event_semaphore&) = delete;
  os_event_semaphore& operator=(const os_event_semaphore&) = delete;

  // Blocks until the event is posted or pulsed; returns at once while it is posted.
  void wait();
  // The same, giving back one level of `held` (owned by the caller) while it waits.
  void wait(os_mutex& held);
  // Waits at most `timeout`; true when the event was posted or pulsed meanwhile (or is posted).
  bool wait(std::chrono::milliseconds timeout);
  void post();
  void reset();
  void pulse();
  bool posted() const;

 private:
  void wait_locked(std::unique_lock<std::mutex>& lock);
  bool signalled_since(std::uint64_t seen) const { return posted_ || generation_ != seen; }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool posted_;
  // Counts posts and pulses, so a waiter knows whether one happened since it began.
  std::uint64_t generation_;
};
