// os_sem_lock<T>: holds a lock for a scope.
//
// Locks the given object (anything with lock() and unlock(), usually an os_mutex) in its
// constructor and unlocks it in its destructor. A failing lock throws from the constructor and
// then nothing is held. Not copyable.
#pragma once

template <class T>
class os_sem_lock {
 public:
  explicit os_sem_lock(T& semaphore) : semaphore_(semaphore) { semaphore_.lock(); }
  ~os_sem_lock() { semaphore_.unlock(); }
  os_sem_lock(const os_sem_lock&) = delete;
  os_sem_lock& operator=(const os_sem_lock&) = delete;

 private:
  T& semaphore_;
};
