#include "toolkit/os_read_write_semaphore.h"

#include "toolkit/os_sem_lock.h"

os_read_write_semaphore::os_read_write_semaphore()
    : state_lock_(false), writer_lock_(false), release_event_(false), read_locks_(0), write_locks_(0),
      waiting_(0) {}

os_read_write_semaphore::~os_read_write_semaphore() = default;

bool os_read_write_semaphore::read_grantable() const {
  if (write_locks_ == 0) return true;
  // A write lock is held: only by this thread if the writer lock lets it in.
  if (!writer_lock_.try_lock()) return false;
  writer_lock_.unlock();
  return true;
}

void os_read_write_semaphore::wake_waiters() const {
  waiting_ = 0;
  release_event_.pulse();
}

bool os_read_write_semaphore::try_read_lock() const {
  os_sem_lock<os_mutex> lock(state_lock_);
  if (!read_grantable()) return false;
  ++read_locks_;
  return true;
}

void os_read_write_semaphore::read_lock() const {
  os_sem_lock<os_mutex> lock(state_lock_);
  // The wait gives back the state lock and starts as one step, so a release made under the
  // state lock after the test cannot be missed.
  while (!read_grantable()) {
    ++waiting_;
    release_event_.wait(state_lock_);
  }
  ++read_locks_;
}

void os_read_write_semaphore::read_unlock() const {
  os_sem_lock<os_mutex> lock(state_lock_);
  --read_locks_;
  if (read_locks_ == 0 && write_locks_ == 0) wake_waiters();
}

void os_read_write_semaphore::write_lock() {
  writer_lock_.lock();
  os_sem_lock<os_mutex> lock(state_lock_);
  while (write_locks_ == 0 && read_locks_ != 0) {
    ++waiting_;
    release_event_.wait(state_lock_);
  }
  ++write_locks_;
  // The writer lock stays held until the matching write_unlock.
}

void os_read_write_semaphore::write_unlock() {
  {
    os_sem_lock<os_mutex> lock(state_lock_);
    --write_locks_;
    if (write_locks_ == 0) wake_waiters();
  }
  writer_lock_.unlock();
}

bool os_read_write_semaphore::try_write_lock() {
  if (!writer_lock_.try_lock()) return false;
  os_sem_lock<os_mutex> lock(state_lock_);
  if (write_locks_ == 0 && read_locks_ != 0) {
    writer_lock_.unlock();
    return false;
  }
  ++write_locks_;
  return true;
}

void os_read_write_semaphore::print(std::ostream& out) const {
  os_sem_lock<os_mutex> lock(state_lock_);
  out << "os_read_write_semaphore( read locks: " << read_locks_ << ", write locks: " << write_locks_
      << " )";
}

std::int32_t os_read_write_semaphore::waiting() const {
  os_sem_lock<os_mutex> lock(state_lock_);
  return waiting_;
}
