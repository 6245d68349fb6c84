// os_mutex: a recursive mutex of the threads of one process.
//
// Its owner may take it again; each lock needs its own unlock. os_mutex(false) is
// created unowned; os_mutex(true) is created owned once by the constructing thread.
// try_lock() never blocks: when nobody else owns the mutex it succeeds and adds a level. unlock() by a thread that does not own the mutex
// throws os_thread_toolkit_error and changes nothing, as does a failing system call. The
// mutex must not be destroyed while it is owned or awaited. It meets the standard Lockable
// requirements, so std::unique_lock and std::condition_variable_any accept it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "toolkit/os_thread_toolkit_error.h"

class os_mutex {
 public:
  explicit os_mutex(bool owned = false);
  ~os_mutex() = default;
  os_mutex(const os_mutex&) = delete;
  os_mutex& operator=(const os_mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // Whether the calling thread owns the mutex, and how many levels deep (0 when it does not).
  bool owned_by_caller() const;
  unsigned depth() const;

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_;
  unsigned depth_;  // written only by the owner
};
