#include "platform/kernel/sync_object.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "platform/kernel/current_ids.h"
#include "platform/kernel/futex.h"
#include "platform/kernel/sync_objects.h"
#include "platform/win_error.h"

namespace {

// Locks an object's guard; a guard left locked by a dead process is taken over (the state it
// guards is only ever changed in whole steps, so it is consistent).
class GuardLock {
 public:
  explicit GuardLock(SyncState* state) : state_(state) {
    if (pthread_mutex_lock(&state_->guard) == EOWNERDEAD) pthread_mutex_consistent(&state_->guard);
  }
  ~GuardLock() { pthread_mutex_unlock(&state_->guard); }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  SyncState* state_;
};

void Bump(SyncState* state) {
  state->sequence.fetch_add(1, std::memory_order_seq_cst);
  if (state->sleepers.load(std::memory_order_seq_cst) != 0) futex::WakeAll(&state->sequence);
}

// Orders a locked read-modify-write just made (a mutex's unlock, a waiter's count) before the
// loads that follow. On x86 such an instruction is a full barrier already, so only the compiler
// must be kept from moving the loads up; elsewhere it takes a fence.
inline void AfterLockedWrite() {
#if defined(__x86_64__) || defined(__i386__)
  std::atomic_signal_fence(std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// A mutex just given up wakes the waits on several objects that include it; a wait on the
// mutex alone sleeps in the mutex itself. Such a waiter is counted in `waiters` before the test
// that finds the mutex owned and stays counted until it returns, and the count is read only
// after the unlock: either this reading sees the waiter, or the waiter's test sees the mutex
// free. With nobody counted the release writes nothing more (the usual case: the log ring's
// writers).
void WakeWaitsOnSeveral(SyncState* state) {
  AfterLockedWrite();
  if (std::atomic_ref<std::int32_t>(state->waiters).load(std::memory_order_seq_cst) != 0) Bump(state);
}

// Guard held. Pulse reads the flag without the guard, so it is written atomically.
void SetSignaled(SyncState* state, std::int32_t value) {
  std::atomic_ref<std::int32_t>(state->signaled).store(value, std::memory_order_seq_cst);
}

bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// ThreadSanitizer does not see a lock taken with pthread_mutex_clocklock, nor the hand-over of
// a robust mutex whose owner thread ended holding it (the kernel passes it on). In a build that
// links its runtime these annotations tell it; elsewhere the weak symbols are absent and skipped.
extern "C" void __tsan_mutex_pre_lock(void* addr, unsigned flags) __attribute__((weak));
extern "C" void __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion) __attribute__((weak));
extern "C" void __tsan_acquire(void* addr) __attribute__((weak));
extern "C" void __tsan_release(void* addr) __attribute__((weak));
constexpr unsigned kTsanTryLock = 1u << 4;
constexpr unsigned kTsanTryLockFailed = 1u << 5;

// The owner's writes to the mutex's state so far are handed to whoever takes it next, even
// when the owner's thread ends without releasing it.
void OwnerWritesDone(SyncState* s) {
  if (__tsan_release != nullptr) __tsan_release(&s->owner);
}
// Taken over from an owner that ended: its writes are seen from here on.
void AbandonedTaken(SyncState* s) {
  if (__tsan_acquire != nullptr) __tsan_acquire(&s->owner);
}

// The mutexes the calling thread owns, for AbandonThreadMutexes: the newest first, linked
// through their states' next_owned (which only the owner reads or writes). A mutex that a live
// thread owns keeps its state's memory (see ~SyncObject), so the links stay valid.
thread_local constinit SyncState* owned_mutexes = nullptr;

// The owner's ids are written only by the owner, under the owner mutex, and compared with the
// reader's own ids: a thread finds its own ids there only when it wrote them itself, so they
// need no ordering with anything else (relaxed; a stronger store would cost a locked
// instruction per acquire and release).
void SetOwner(SyncState* s, std::int32_t pid, std::int32_t tid) {
  s->owner_pid.store(pid, std::memory_order_relaxed);
  s->owner_tid.store(tid, std::memory_order_relaxed);
}

bool OwnedByCaller(const SyncState* s) {
  return s->owner_pid.load(std::memory_order_relaxed) == CurrentProcessId() &&
         s->owner_tid.load(std::memory_order_relaxed) == CurrentThreadId();
}

// Guard or owner mutex held: bookkeeping of a mutex just taken by the calling thread (the
// owner's ids change only when it is first taken; a recursive take finds them its own).
void Owned(SyncState* s) {
  if (++s->recursion == 1) {
    SetOwner(s, CurrentProcessId(), CurrentThreadId());
    s->next_owned = owned_mutexes;
    owned_mutexes = s;
  }
  OwnerWritesDone(s);
}

// Mutexes are mostly given up in the reverse order of taking, so the first link is the one.
void Disowned(SyncState* s) {
  for (SyncState** at = &owned_mutexes; *at != nullptr; at = &(*at)->next_owned) {
    if (*at == s) {
      *at = s->next_owned;
      s->next_owned = nullptr;
      return;
    }
  }
}

enum class Probe { kNo, kYes, kAbandoned };

// Called with the guard held. For a mutex it takes ownership when it can (undone by
// Rollback); for the other kinds it only looks. `previous` is the sequence the caller saw at
// its previous test, when there was one.
Probe Test(SyncState* s, const std::optional<std::uint32_t>& previous) {
  switch (static_cast<ObjectKind>(s->kind)) {
    case ObjectKind::kEvent:
      if (s->signaled) return Probe::kYes;
      if (previous && s->has_pulse && After(s->pulse_sequence, *previous) &&
          (s->manual_reset || s->pulse_tokens > 0)) {
        return Probe::kYes;
      }
      return Probe::kNo;
    case ObjectKind::kSemaphore:
      return s->count > 0 ? Probe::kYes : Probe::kNo;
    case ObjectKind::kMutex: {
      int rc = pthread_mutex_trylock(&s->owner);
      if (rc == EOWNERDEAD) {
        AbandonedTaken(s);
        pthread_mutex_consistent(&s->owner);
        s->recursion = 0;
        s->abandoned = 1;  // kept should a wait-all give it back (Rollback)
        return Probe::kAbandoned;
      }
      if (rc != 0) return Probe::kNo;
      return s->abandoned && s->recursion == 0 ? Probe::kAbandoned : Probe::kYes;
    }
    case ObjectKind::kMapping:
      break;
  }
  return Probe::kNo;
}

// Takes what Test found; guard held.
void Consume(SyncState* s, const std::optional<std::uint32_t>& previous) {
  switch (static_cast<ObjectKind>(s->kind)) {
    case ObjectKind::kEvent:
      if (s->signaled) {
        if (!s->manual_reset) SetSignaled(s, 0);
      } else if (!s->manual_reset && previous && After(s->pulse_sequence, *previous)) {
        --s->pulse_tokens;
      }
      break;
    case ObjectKind::kSemaphore:
      --s->count;
      break;
    case ObjectKind::kMutex:
      s->abandoned = 0;
      Owned(s);
      break;
    case ObjectKind::kMapping:
      break;
  }
}

// Gives back a mutex that Test took; guard held.
void Rollback(SyncState* s) {
  if (static_cast<ObjectKind>(s->kind) == ObjectKind::kMutex) pthread_mutex_unlock(&s->owner);
}

// One waiter's view of the objects it waits on.
struct WaitSet {
  std::vector<SyncState*> states;
  std::vector<std::atomic<std::uint32_t>*> words;
  std::vector<std::uint32_t> seen;
  std::vector<char> registered;
  bool tested_before = false;
  bool has_mutex = false;

  explicit WaitSet(SyncObject* const* objects, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
      SyncState* s = objects[i]->State();
      states.push_back(s);
      words.push_back(&s->sequence);
      if (static_cast<ObjectKind>(s->kind) == ObjectKind::kMutex) has_mutex = true;
    }
    seen.assign(count, 0);
    registered.assign(count, 0);
  }

  std::optional<std::uint32_t> Previous(size_t i) const {
    if (!tested_before) return std::nullopt;
    return seen[i];
  }

  // Guard held: leaves the waiter count as it was before this waiter came. The count is also
  // read without the guard (by a pulse that finds nobody waiting), so it changes atomically.
  void Unregister(size_t i) {
    if (registered[i]) {
      std::atomic_ref<std::int32_t>(states[i]->waiters).fetch_sub(1, std::memory_order_seq_cst);
      registered[i] = 0;
    }
  }
  // Guard held; a waiter already counted stays counted, so that between two of its tests the
  // count never drops to zero while it waits.
  void Register(size_t i) {
    if (registered[i]) return;
    std::atomic_ref<std::int32_t>(states[i]->waiters).fetch_add(1, std::memory_order_seq_cst);
    registered[i] = 1;
  }
  // Guard of object i held, after its test gave `probe`: a mutex found owned by another thread
  // and not counted yet is counted now and tested once more, *now read anew before that test.
  // A release made before the count is seen by this test; one made after it finds the count
  // and wakes the wait (see WakeWaitsOnSeveral).
  Probe Retested(size_t i, Probe probe, std::uint32_t* now) {
    SyncState* s = states[i];
    if (probe != Probe::kNo || registered[i] || static_cast<ObjectKind>(s->kind) != ObjectKind::kMutex) {
      return probe;
    }
    Register(i);
    AfterLockedWrite();
    *now = s->sequence.load(std::memory_order_acquire);
    return Test(s, Previous(i));
  }
  void UnregisterAll() {
    for (size_t i = 0; i < states.size(); ++i) {
      if (!registered[i]) continue;
      GuardLock lock(states[i]);
      Unregister(i);
    }
  }

  // Sleeps until a sequence word changes or the deadline passes.
  futex::WaitResult Sleep(const futex::Deadline& deadline) {
    futex::Deadline until = deadline;
    if (has_mutex) {
      futex::Deadline recheck = futex::DeadlineAfter(SyncObject::kAbandonRecheckMs);
      if (!until || recheck->tv_sec < until->tv_sec ||
          (recheck->tv_sec == until->tv_sec && recheck->tv_nsec < until->tv_nsec)) {
        until = recheck;
      }
    }
    for (SyncState* s : states) s->sleepers.fetch_add(1, std::memory_order_seq_cst);
    futex::WaitResult result =
        futex::WaitAny(words.data(), seen.data(), static_cast<unsigned>(words.size()), until);
    for (SyncState* s : states) s->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    if (result == futex::WaitResult::kTimedOut && !futex::Passed(deadline)) {
      return futex::WaitResult::kWoken;
    }
    return result;
  }
};

// Returns the index of the object taken (with abandoned set), or nullopt.
std::optional<DWORD> TryAny(WaitSet& set, bool* abandoned) {
  for (size_t i = 0; i < set.states.size(); ++i) {
    SyncState* s = set.states[i];
    GuardLock lock(s);
    std::optional<std::uint32_t> previous = set.Previous(i);
    std::uint32_t now = s->sequence.load(std::memory_order_acquire);
    Probe probe = set.Retested(i, Test(s, previous), &now);
    if (probe != Probe::kNo) {
      set.Unregister(i);
      Consume(s, previous);
      *abandoned = probe == Probe::kAbandoned;
      set.seen[i] = now;
      return static_cast<DWORD>(i);
    }
    set.seen[i] = now;
    set.Register(i);
  }
  set.tested_before = true;
  return std::nullopt;
}

// Takes all objects at once or none; returns whether it did (abandoned: index of an
// abandoned mutex among them).
bool TryAll(WaitSet& set, std::optional<DWORD>* abandoned) {
  const size_t n = set.states.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return set.states[a]->order < set.states[b]->order; });
  for (size_t i : order) {
    if (pthread_mutex_lock(&set.states[i]->guard) == EOWNERDEAD) {
      pthread_mutex_consistent(&set.states[i]->guard);
    }
  }
  std::vector<Probe> probes(n, Probe::kNo);
  bool all = true;
  for (size_t i = 0; i < n; ++i) {
    set.seen[i] = set.states[i]->sequence.load(std::memory_order_acquire);
    probes[i] = set.Retested(i, Test(set.states[i], set.Previous(i)), &set.seen[i]);
    if (probes[i] == Probe::kNo) all = false;
  }
  if (all) {
    for (size_t i = 0; i < n; ++i) {
      set.Unregister(i);
      Consume(set.states[i], set.Previous(i));
      if (probes[i] == Probe::kAbandoned && !*abandoned) *abandoned = static_cast<DWORD>(i);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (probes[i] != Probe::kNo) Rollback(set.states[i]);
      set.Register(i);
    }
  }
  // seen must be the values read above, which Previous() used; only now may it advance.
  set.tested_before = true;
  for (auto it = order.rbegin(); it != order.rend(); ++it) pthread_mutex_unlock(&set.states[*it]->guard);
  return all;
}


int LockBefore(pthread_mutex_t* mutex, const struct timespec* deadline) {
  if (__tsan_mutex_pre_lock != nullptr) __tsan_mutex_pre_lock(mutex, kTsanTryLock);
  const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
  const bool owned = rc == 0 || rc == EOWNERDEAD;
  if (__tsan_mutex_post_lock != nullptr) {
    __tsan_mutex_post_lock(mutex, owned ? kTsanTryLock : kTsanTryLock | kTsanTryLockFailed, 0);
  }
  return rc;
}

// Takes the owner mutex of `s` within `milliseconds`; the result of a wait on it alone. A
// mutex taken from an owner that died has no owner or levels left; one left by a thread of the
// layer that ended owning it is reported abandoned once.
DWORD TakeOwnerMutex(SyncState* s, DWORD milliseconds) {
  int rc;
  if (milliseconds == 0) {
    rc = pthread_mutex_trylock(&s->owner);
  } else if (milliseconds == INFINITE) {
    rc = pthread_mutex_lock(&s->owner);
  } else {
    // A free mutex is taken without reading the clock for a deadline.
    rc = pthread_mutex_trylock(&s->owner);
    if (rc == EBUSY) {
      futex::Deadline deadline = futex::DeadlineAfter(milliseconds);
      rc = LockBefore(&s->owner, &*deadline);
    }
  }
  DWORD result = WAIT_OBJECT_0;
  if (rc == EOWNERDEAD) {
    AbandonedTaken(s);
    pthread_mutex_consistent(&s->owner);
    s->recursion = 0;
    SetOwner(s, 0, 0);
    result = WAIT_ABANDONED;
  } else if (rc == EBUSY || rc == ETIMEDOUT) {
    return WAIT_TIMEOUT;
  } else if (rc != 0) {
    SetLastError(rc == EAGAIN ? ERROR_TOO_MANY_POSTS : Win32ErrorFromErrno(rc));
    return WAIT_FAILED;
  } else if (s->abandoned && s->recursion == 0) {
    result = WAIT_ABANDONED;
  }
  if (s->abandoned) s->abandoned = 0;
  return result;
}

DWORD WaitForOneMutex(SyncState* s, DWORD milliseconds) {
  const DWORD result = TakeOwnerMutex(s, milliseconds);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) Owned(s);
  return result;
}

}  // namespace

void SyncObject::InitState(SyncState* state, ObjectKind kind) {
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->guard, &attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&state->owner, &attr);
  pthread_mutexattr_destroy(&attr);
  new (&state->sequence) std::atomic<std::uint32_t>(0);
  new (&state->sleepers) std::atomic<std::uint32_t>(0);
  new (&state->owner_pid) std::atomic<std::int32_t>(0);
  new (&state->owner_tid) std::atomic<std::int32_t>(0);
  state->kind = static_cast<std::uint32_t>(kind);
  if (getrandom(&state->order, sizeof state->order, 0) != sizeof state->order) {
    state->order = reinterpret_cast<std::uintptr_t>(state) ^ static_cast<std::uint64_t>(CurrentProcessId());
  }
}

std::shared_ptr<SyncObject> SyncObject::CreateLocal(ObjectKind kind,
                                                    void (*setup)(SyncState*, const void*),
                                                    const void* argument) {
  std::shared_ptr<SyncObject> object(new SyncObject);
  object->local_ = std::make_unique<SyncState>();
  object->state_ = object->local_.get();
  InitState(object->state_, kind);
  if (setup != nullptr) setup(object->state_, argument);
  return object;
}

std::shared_ptr<SyncObject> SyncObject::OpenNamed(ObjectKind kind, const char* name,
                                                  NamedObject::Mode mode,
                                                  void (*setup)(SyncState*, const void*),
                                                  const void* argument, bool* created) {
  std::shared_ptr<NamedObject> named = NamedObject::Open(
      kind, name, sizeof(SyncState), mode,
      [&](void* payload) {
        auto* state = static_cast<SyncState*>(payload);
        InitState(state, kind);
        if (setup != nullptr) setup(state, argument);
      },
      created);
  if (!named) return nullptr;
  std::shared_ptr<SyncObject> object(new SyncObject);
  object->state_ = static_cast<SyncState*>(named->Payload());
  object->named_ = std::move(named);
  return object;
}

namespace {

// Whether a live thread still owns the mutex. A thread that ended has had its robust list
// processed by the kernel, which marks the mutex's owner dead: trying the lock tells the two
// apart without racing the ending thread (its id can still answer signals for a moment after
// it was joined). A lock taken here is given back at once.
bool OwnedByLiveThread(SyncState* state) {
  if (state->owner_tid.load(std::memory_order_relaxed) == CurrentThreadId()) return true;
  const int rc = pthread_mutex_trylock(&state->owner);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&state->owner);
    pthread_mutex_unlock(&state->owner);
    return false;
  }
  if (rc == 0) {
    pthread_mutex_unlock(&state->owner);
    return false;
  }
  return true;
}

}  // namespace

SyncObject::~SyncObject() {
  // A mutex that a live thread of this process still owns sits on that thread's robust list:
  // its memory must outlive the ownership, so it is kept (as Windows keeps an owned mutex).
  if (state_ != nullptr && Kind() == ObjectKind::kMutex &&
      state_->owner_pid.load(std::memory_order_relaxed) == CurrentProcessId() &&
      state_->recursion > 0 && OwnedByLiveThread(state_)) {
    if (local_) local_.release();
    if (named_) new std::shared_ptr<NamedObject>(std::move(named_));
  }
}

BOOL SyncObject::Set() {
  GuardLock lock(state_);
  SetSignaled(state_, 1);
  Bump(state_);
  return TRUE;
}

BOOL SyncObject::Reset() {
  GuardLock lock(state_);
  SetSignaled(state_, 0);
  return TRUE;
}

BOOL SyncObject::Pulse() {
  // A pulse wakes just the current waiters and leaves the event unsignalled: with nobody counted as
  // waiting and the event not signalled there is nothing to do. A waiter is counted from its first
  // test until it returns, so one that tested before this reading is seen here; one counted only
  // after it tests later, and finds no pulse then as it would have found none had the pulse taken
  // the guard.
  if (std::atomic_ref<std::int32_t>(state_->waiters).load(std::memory_order_seq_cst) == 0 &&
      std::atomic_ref<std::int32_t>(state_->signaled).load(std::memory_order_seq_cst) == 0) {
    return TRUE;
  }
  GuardLock lock(state_);
  SetSignaled(state_, 0);
  if (!state_->manual_reset) {
    if (state_->waiters <= 0) return TRUE;
    state_->pulse_tokens = std::min(state_->pulse_tokens + 1, state_->waiters);
  }
  state_->has_pulse = 1;
  state_->pulse_sequence = state_->sequence.load(std::memory_order_relaxed) + 1;
  Bump(state_);
  return TRUE;
}

BOOL SyncObject::ReleaseUnits(LONG count, LONG* previous) {
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  GuardLock lock(state_);
  if (count > state_->maximum - state_->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previous != nullptr) *previous = state_->count;
  state_->count += count;
  Bump(state_);
  return TRUE;
}

BOOL SyncObject::ReleaseOwnership() {
  // Only the owner passes this test, so the bookkeeping below is the owner's alone.
  if (!OwnedByCaller(state_) || state_->recursion <= 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  const bool last = --state_->recursion == 0;
  if (last) {
    SetOwner(state_, 0, 0);
    Disowned(state_);
  }
  if (pthread_mutex_unlock(&state_->owner) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // A mutex still owned after a recursive release has nobody to wake.
  if (last) WakeWaitsOnSeveral(state_);
  return TRUE;
}

DWORD SyncObject::HoldBriefly(DWORD milliseconds) { return TakeOwnerMutex(state_, milliseconds); }

void SyncObject::EndBriefHold() {
  pthread_mutex_unlock(&state_->owner);
  WakeWaitsOnSeveral(state_);
}

void SyncObject::TakeNewMutex(SyncState* state) {
  if (pthread_mutex_trylock(&state->owner) == 0) Owned(state);
}

void SyncObject::AbandonThreadMutexes() {
  SyncState* next = owned_mutexes;
  owned_mutexes = nullptr;
  while (SyncState* s = next) {
    // Read before the mutex is given up: its next owner links it into a list of its own.
    next = s->next_owned;
    if (s->owner_tid.load(std::memory_order_relaxed) != CurrentThreadId() || s->recursion <= 0) continue;
    s->next_owned = nullptr;
    int depth = s->recursion;
    s->recursion = 0;
    SetOwner(s, 0, 0);
    s->abandoned = 1;
    OwnerWritesDone(s);
    while (depth-- > 0) pthread_mutex_unlock(&s->owner);
    Bump(s);
  }
}

DWORD SyncObject::Wait(SyncObject* const* objects, DWORD count, bool wait_all, DWORD milliseconds) {
  if (count == 1 && objects[0]->Kind() == ObjectKind::kMutex) {
    return WaitForOneMutex(objects[0]->State(), milliseconds);
  }
  return WaitForObjects(objects, count, wait_all, milliseconds);
}

// Kept out of line, so that taking a single mutex (the log ring's writers, many times a
// second) does not set up this wait's frame.
[[gnu::noinline]] DWORD SyncObject::WaitForObjects(SyncObject* const* objects, DWORD count, bool wait_all,
                                                   DWORD milliseconds) {
  futex::Deadline deadline = futex::DeadlineAfter(milliseconds);
  WaitSet set(objects, count);
  bool timed_out = false;
  for (;;) {
    if (wait_all) {
      std::optional<DWORD> abandoned;
      if (TryAll(set, &abandoned)) {
        set.UnregisterAll();
        return abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
      }
    } else {
      bool abandoned = false;
      if (std::optional<DWORD> index = TryAny(set, &abandoned)) {
        set.UnregisterAll();
        return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + *index;
      }
    }
    if (timed_out || milliseconds == 0) {
      set.UnregisterAll();
      return WAIT_TIMEOUT;
    }
    // After the deadline the objects are tested once more, so that a release racing with
    // the deadline is taken rather than lost.
    timed_out = set.Sleep(deadline) == futex::WaitResult::kTimedOut;
  }
}
