// os_counting_semaphore: a count of units, 0 to maximum() (2147483647).
//
// It is made of three parts that a caller may also use directly: event(), posted while units
// may be there; mutex(), which guards the count; and count() itself. A caller that works on
// them keeps the rule that the count is read and changed only under mutex(), and resets
// event() when it takes the count to 0. unlock(n) adds n units and posts the event; a count that
// would exceed the maximum throws os_thread_toolkit_error instead, changing nothing. lock(n) blocks until n units
// are there and takes them (sleeping, also while fewer than n are there); try_lock(n) takes
// them only if they are there now. Units are added only through unlock().
#pragma once

#include <condition_variable>

#include "toolkit/os_event_semaphore.h"
#include "toolkit/os_mutex.h"

class os_counting_semaphore {
 public:
  static constexpr unsigned max_count = 2147483647u;

  // Throws when `count` is above the maximum.
  explicit os_counting_semaphore(unsigned count = 0);
  os_counting_semaphore(const os_counting_semaphore&) = delete;
  os_counting_semaphore& operator=(const os_counting_semaphore&) = delete;

  void lock(unsigned n = 1);
  bool try_lock(unsigned n = 1);
  void unlock(unsigned n = 1);

  unsigned maximum() const { return max_count; }
  os_event_semaphore& event() { return event_; }
  os_mutex& mutex() { return mutex_; }
  unsigned& count() { return count_; }

 private:
  os_event_semaphore event_;
  os_mutex mutex_;
  unsigned count_;
  // Notified by unlock(), so lock(n) sleeps until the count has grown.
  std::condition_variable_any grown_;
};
