// os_read_write_semaphore: any number of threads hold read locks at once, or one thread holds
// the write lock.
//
// The writer may lock again for writing (one write_unlock per write_lock) and may take read
// locks too. Readers have precedence: a new reader is let in unless a write lock is held, even
// with a writer waiting. Upgrading is not possible: release your read lock before asking to
// write (write_lock would never return, try_write_lock answers false). Each thread unlocks what
// it locked itself. Lock order: writer lock, then state
// lock. A waiter tests and starts waiting as one step under the state lock, and every release
// pulses the release event under that lock, so no waiter sleeps while the lock it wants is
// free. Failures of the sync toolkit throw os_thread_toolkit_error.
#pragma once

#include <cstdint>
#include <ostream>

#include "toolkit/os_event_semaphore.h"
#include "toolkit/os_mutex.h"

class os_read_write_semaphore {
 public:
  os_read_write_semaphore();
  // Must not run while a lock is held or awaited.
  ~os_read_write_semaphore();
  os_read_write_semaphore(const os_read_write_semaphore&) = delete;
  os_read_write_semaphore& operator=(const os_read_write_semaphore&) = delete;

  void read_lock() const;
  void read_unlock() const;
  // Takes a read lock only when that needs no waiting; never blocks.
  bool try_read_lock() const;

  void write_lock();
  void write_unlock();
  // Takes the write lock only when that needs no waiting for readers or another writer; waits
  // at most for the state lock.
  bool try_write_lock();

  // "os_read_write_semaphore( read locks: R, write locks: W )"
  void print(std::ostream& out) const;

  // Threads blocked in read_lock or write_lock that no release has woken yet (a writer queued
  // behind another writer is not counted). A thread counted here cannot miss the next
  // release; tests use this to know that a thread is really waiting.
  std::int32_t waiting() const;

 private:
  // Under the state lock: whether the calling thread may take a read lock now.
  bool read_grantable() const;
  // Under the state lock: wakes every waiter to test again.
  void wake_waiters() const;

  mutable os_mutex state_lock_;
  mutable os_mutex writer_lock_;
  mutable os_event_semaphore release_event_;
  mutable std::int32_t read_locks_;
  mutable std::int32_t write_locks_;
  mutable std::int32_t waiting_;
};
