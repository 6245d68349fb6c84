// The sync toolkit: recursive mutex, scoped lock, manual-reset event with pulse, counting
// semaphore.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/os_counting_semaphore.h"
#include "toolkit/os_event_semaphore.h"
#include "toolkit/os_mutex.h"
#include "toolkit/os_sem_lock.h"

namespace {

// How long a check waits for something that must not happen. A correct toolkit always waits
// the whole time, so a slow machine cannot make these checks fail.
constexpr std::chrono::milliseconds kMustNotHappen(50);

// try_lock() from a thread of its own, giving the level back at once when it succeeded.
bool TryLockElsewhere(os_mutex& mutex) {
  return std::async(std::launch::async, [&] {
           if (!mutex.try_lock()) return false;
           mutex.unlock();
           return true;
         }).get();
}

TEST(OsMutex, IsRecursiveAndExcludesOtherThreads) {
  os_mutex mutex(false);
  EXPECT_FALSE(mutex.owned_by_caller());
  EXPECT_TRUE(TryLockElsewhere(mutex));

  mutex.lock();
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());  // owned by the caller: one more level
  EXPECT_EQ(mutex.depth(), 3u);
  EXPECT_FALSE(TryLockElsewhere(mutex));
  mutex.unlock();
  mutex.unlock();
  EXPECT_FALSE(TryLockElsewhere(mutex));  // one level still held
  mutex.unlock();
  EXPECT_EQ(mutex.depth(), 0u);
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(OsMutex, CreatedOwnedWhenAsked) {
  os_mutex mutex(true);
  EXPECT_TRUE(mutex.owned_by_caller());
  EXPECT_FALSE(TryLockElsewhere(mutex));
  mutex.unlock();
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(OsMutex, UnlockByANonOwnerThrowsAndChangesNothing) {
  os_mutex mutex;
  EXPECT_THROW(mutex.unlock(), os_thread_toolkit_error);
  mutex.lock();
  auto other = std::async(std::launch::async, [&] {
    try {
      mutex.unlock();
      return false;
    } catch (const os_thread_toolkit_error&) {
      return true;
    }
  });
  EXPECT_TRUE(other.get());
  EXPECT_TRUE(mutex.owned_by_caller());
  EXPECT_FALSE(TryLockElsewhere(mutex));
  mutex.unlock();
}

TEST(OsSemLock, HoldsForItsScope) {
  os_mutex mutex;
  {
    os_sem_lock<os_mutex> lock(mutex);
    EXPECT_TRUE(mutex.owned_by_caller());
    EXPECT_FALSE(TryLockElsewhere(mutex));
    os_sem_lock<os_mutex> again(mutex);
    EXPECT_EQ(mutex.depth(), 2u);
  }
  EXPECT_FALSE(mutex.owned_by_caller());
  EXPECT_TRUE(TryLockElsewhere(mutex));
}

TEST(OsEventSemaphore, PostStaysUntilReset) {
  os_event_semaphore event(false);
  EXPECT_FALSE(event.posted());
  EXPECT_FALSE(event.wait(kMustNotHappen));
  event.post();
  EXPECT_TRUE(event.posted());
  event.wait();
  event.wait();  // still posted: returns again at once
  EXPECT_TRUE(event.posted());
  event.reset();
  EXPECT_FALSE(event.posted());
  EXPECT_FALSE(event.wait(kMustNotHappen));

  os_event_semaphore posted(true);
  EXPECT_TRUE(posted.posted());
  posted.wait();
}

TEST(OsEventSemaphore, PostWakesABlockedWaiter) {
  os_event_semaphore event;
  auto waiter = std::async(std::launch::async, [&] { event.wait(); });
  event.post();
  waiter.get();
  EXPECT_TRUE(event.posted());
}

// Waiters that are known to be inside wait(): each registers under `gate` and waits through
// wait(os_mutex&), which gives the gate back only once it is waiting.
class Waiters {
 public:
  explicit Waiters(os_event_semaphore& event) : event_(event) {}
  ~Waiters() {
    for (std::thread& t : threads_) t.join();
  }

  void Start(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        os_sem_lock<os_mutex> hold(gate_);
        ++waiting_;
        arrived_.notify_all();
        event_.wait(gate_);
        ++woken_;
      });
    }
  }
  // Returns holding the gate, once `n` waiters in all are inside wait().
  std::unique_lock<os_mutex> UntilWaiting(int n) {
    std::unique_lock<os_mutex> lock(gate_);
    arrived_.wait(lock, [&] { return waiting_ == n; });
    return lock;
  }
  void Join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  int woken() const { return woken_; }

 private:
  os_event_semaphore& event_;
  os_mutex gate_;
  std::condition_variable_any arrived_;
  int waiting_ = 0;
  std::atomic<int> woken_{0};
  std::vector<std::thread> threads_;
};

TEST(OsEventSemaphore, PulseWakesExactlyTheCurrentWaiters) {
  constexpr int kWaiters = 8;
  os_event_semaphore event(false);
  Waiters waiters(event);
  waiters.Start(kWaiters);
  {
    std::unique_lock<os_mutex> all_waiting = waiters.UntilWaiting(kWaiters);
    event.pulse();
  }
  waiters.Join();  // returns only if the pulse woke every one of them
  EXPECT_EQ(waiters.woken(), kWaiters);
  EXPECT_FALSE(event.posted());

  // A thread that starts waiting after the pulse is not let through by it.
  EXPECT_FALSE(event.wait(kMustNotHappen));
  std::atomic<bool> late_done{false};
  auto late = std::async(std::launch::async, [&] {
    event.wait();
    late_done = true;
  });
  EXPECT_FALSE(event.wait(kMustNotHappen));
  EXPECT_FALSE(late_done.load());
  event.post();
  late.get();
  EXPECT_TRUE(late_done.load());
}

TEST(OsEventSemaphore, PulseClearsAPostedEventAndIsLostWithoutWaiters) {
  os_event_semaphore event(true);
  event.pulse();
  EXPECT_FALSE(event.posted());
  EXPECT_FALSE(event.wait(kMustNotHappen));
  event.pulse();  // nobody waits: nothing is kept for later
  EXPECT_FALSE(event.posted());
  EXPECT_FALSE(event.wait(kMustNotHappen));
}

TEST(OsEventSemaphore, WaitWithALockMissesNoPulseMadeUnderThatLock) {
  // The pattern of a lock that waits for a release: test under the lock, then wait. The
  // releaser pulses under the same lock, so the pulse cannot fall between test and wait.
  constexpr int kRounds = 2000;
  os_mutex state;
  os_event_semaphore released;
  int turn = 0;  // guarded by state
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      os_sem_lock<os_mutex> hold(state);
      while (turn % 2 == 0) released.wait(state);
      ++turn;
      released.pulse();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    os_sem_lock<os_mutex> hold(state);
    while (turn % 2 == 1) released.wait(state);
    ++turn;
    released.pulse();
  }
  other.join();
  EXPECT_EQ(turn, 2 * kRounds);
}

TEST(OsCountingSemaphore, StartsWithItsCount) {
  os_counting_semaphore empty(0);
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_FALSE(empty.event().posted());
  EXPECT_FALSE(empty.try_lock());

  os_counting_semaphore full(2147483647u);
  EXPECT_EQ(full.count(), 2147483647u);
  EXPECT_EQ(full.maximum(), 2147483647u);
  EXPECT_TRUE(full.event().posted());

  EXPECT_THROW(os_counting_semaphore(2147483648u), os_thread_toolkit_error);
}

TEST(OsCountingSemaphore, OverflowThrowsAndKeepsTheCount) {
  os_counting_semaphore units(10);
  EXPECT_THROW(units.unlock(2147483647u - 9), os_thread_toolkit_error);
  EXPECT_EQ(units.count(), 10u);
  units.unlock(2147483647u - 10);
  EXPECT_EQ(units.count(), 2147483647u);
  EXPECT_THROW(units.unlock(1), os_thread_toolkit_error);
  EXPECT_THROW(units.unlock(0xFFFFFFFFu), os_thread_toolkit_error);
  EXPECT_EQ(units.count(), 2147483647u);
}

TEST(OsCountingSemaphore, UnitsComeAndGo) {
  os_counting_semaphore units(0);
  units.unlock(5);
  EXPECT_EQ(units.count(), 5u);
  EXPECT_TRUE(units.event().posted());
  EXPECT_FALSE(units.try_lock(6));
  EXPECT_TRUE(units.try_lock(2));
  units.lock(3);
  EXPECT_EQ(units.count(), 0u);
  EXPECT_FALSE(units.event().posted());  // emptied: reset
}

TEST(OsCountingSemaphore, LockWaitsForEnoughUnits) {
  os_counting_semaphore units(0);
  auto taker = std::async(std::launch::async, [&] { units.lock(5); });
  units.unlock(3);
  units.unlock(2);
  taker.get();
  EXPECT_EQ(units.count(), 0u);
}

TEST(OsCountingSemaphore, PartsServeACallerThatWorksOnThemDirectly) {
  // A token bucket: a consumer takes units under the semaphore's mutex and waits on its event;
  // a producer tops it up with unlock() under the same mutex.
  constexpr unsigned kCapacity = 7;
  constexpr unsigned kTotal = 10000;
  os_counting_semaphore units(kCapacity);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      os_sem_lock<os_mutex> hold(units.mutex());
      const unsigned missing = kCapacity - units.count();
      if (missing != 0) units.unlock(missing);
      else std::this_thread::yield();
    }
  });
  unsigned taken = 0;
  while (taken < kTotal) {
    units.mutex().lock();
    if (units.count() == 0) {
      units.mutex().unlock();
      units.event().wait();
      continue;
    }
    --units.count();
    ++taken;
    if (units.count() == 0) units.event().reset();
    EXPECT_LE(units.count(), kCapacity);
    units.mutex().unlock();
  }
  stop = true;
  feeder.join();
  EXPECT_EQ(taken, kTotal);
}

}  // namespace
