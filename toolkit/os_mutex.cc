#include "toolkit/os_mutex.h"

os_mutex::os_mutex(bool owned) : owner_(std::thread::id()), depth_(0) {
  if (owned) lock();
}

void os_mutex::lock() {
  os_thread_toolkit_call("os_mutex::lock", [this] { mutex_.lock(); });
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++depth_;
}

bool os_mutex::try_lock() {
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ++depth_;
  return true;
}

void os_mutex::unlock() {
  if (!owned_by_caller()) {
    throw os_thread_toolkit_error("os_mutex::unlock: the calling thread does not own the mutex");
  }
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool os_mutex::owned_by_caller() const {
  // Only the owner stores its own id, so a thread that reads its id here owns the mutex.
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

unsigned os_mutex::depth() const { return owned_by_caller() ? depth_ : 0; }
