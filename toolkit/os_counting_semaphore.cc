#include "toolkit/os_counting_semaphore.h"

#include <string>

#include "toolkit/os_sem_lock.h"

os_counting_semaphore::os_counting_semaphore(unsigned count) : event_(count > 0), count_(count) {
  if (count > max_count) {
    throw os_thread_toolkit_error("os_counting_semaphore: count " + std::to_string(count) +
                                  " is above the maximum " + std::to_string(max_count));
  }
}

void os_counting_semaphore::lock(unsigned n) {
  os_sem_lock<os_mutex> hold(mutex_);
  // The event stays posted while some units are there, so waiting on it would spin while
  // fewer than n are; the condition variable wakes on every unlock() instead.
  os_thread_toolkit_call("os_counting_semaphore::lock",
                         [&] { grown_.wait(mutex_, [&] { return count_ >= n; }); });
  count_ -= n;
  if (count_ == 0) event_.reset();
}

bool os_counting_semaphore::try_lock(unsigned n) {
  os_sem_lock<os_mutex> hold(mutex_);
  if (count_ < n) return false;
  count_ -= n;
  if (count_ == 0) event_.reset();
  return true;
}

void os_counting_semaphore::unlock(unsigned n) {
  os_sem_lock<os_mutex> hold(mutex_);
  if (n > max_count - count_) {
    throw os_thread_toolkit_error("os_counting_semaphore::unlock: adding " + std::to_string(n) +
                                  " to " + std::to_string(count_) + " exceeds the maximum " +
                                  std::to_string(max_count));
  }
  count_ += n;
  if (count_ > 0) event_.post();
  grown_.notify_all();
}
