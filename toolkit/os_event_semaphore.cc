#include "toolkit/os_event_semaphore.h"

#include "toolkit/os_mutex.h"

os_event_semaphore::os_event_semaphore(bool posted) : posted_(posted), generation_(0) {}

void os_event_semaphore::wait_locked(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t seen = generation_;
  changed_.wait(lock, [&] { return signalled_since(seen); });
}

bool os_event_semaphore::wait(std::chrono::milliseconds timeout) {
  return os_thread_toolkit_call("os_event_semaphore::wait", [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t seen = generation_;
    return changed_.wait_for(lock, timeout, [&] { return signalled_since(seen); });
  });
}

void os_event_semaphore::wait() {
  os_thread_toolkit_call("os_event_semaphore::wait", [this] {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_locked(lock);
  });
}

void os_event_semaphore::wait(os_mutex& held) {
  os_thread_toolkit_call("os_event_semaphore::wait", [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    // A post or pulse made under `held` needs this event's own lock too, which is taken
    // before `held` is given back: none can fall between the caller's test and the wait.
    held.unlock();
    wait_locked(lock);
  });
  held.lock();
}

void os_event_semaphore::post() {
  os_thread_toolkit_call("os_event_semaphore::post", [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = true;
    ++generation_;
  });
  changed_.notify_all();
}

void os_event_semaphore::reset() {
  os_thread_toolkit_call("os_event_semaphore::reset", [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
  });
}

void os_event_semaphore::pulse() {
  os_thread_toolkit_call("os_event_semaphore::pulse", [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    ++generation_;
  });
  changed_.notify_all();
}

bool os_event_semaphore::posted() const {
  return os_thread_toolkit_call("os_event_semaphore::posted", [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  });
}
