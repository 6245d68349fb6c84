// The waitable core behind mutexes, events, semaphores and thread handles.
//
// Every object keeps its state in a SyncState record, on the heap for an unnamed object and
// in the object's shared memory for a named one, so the same code serves both. The record
// holds a robust "guard" mutex over the state, a robust recursive "owner" mutex for mutex
// objects, and a 32-bit sequence word that every release (SetEvent, PulseEvent,
// ReleaseSemaphore, and ReleaseMutex while a wait on several objects counts itself in
// `waiters`) increments before it wakes the word's futex waiters. A
// sleeper announces itself in `sleepers` before it sleeps and a releaser reads `sleepers`
// after it increments the sequence (both sequentially consistent), so either the releaser
// sees the sleeper and wakes it or the sleeper's futex call sees the new sequence.
//
// A waiter reads each object's sequence before it tests the object and then sleeps on all
// the sequence words at once (futex_waitv) only while none has changed, so a release that
// comes after the test wakes it and none that comes before is missed; nothing polls. The one
// exception is a wait on several objects of which one is a mutex: a mutex whose owner dies
// is not released through the sequence word, so such a wait re-tests its objects every
// kAbandonRecheckMs. A single mutex is waited for with the owner mutex itself, which reports
// a dead owner at once.
//
// PulseEvent records the sequence value it produced; a waiter whose previous test came before
// that value was waiting at the time of the pulse. A manual-reset event releases all such
// waiters; an auto-reset event hands out one token per pulse, as many as there were waiters.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/named_object.h"
#include "platform/win_types.h"

// The owner mutex and what its holder reads and writes fill the first cache line, so that
// taking and giving up a mutex that threads of several processes pass around moves one line.
inline constexpr std::size_t kSyncStateAlign = 64;

struct alignas(kSyncStateAlign) SyncState {
  pthread_mutex_t owner;  // mutex objects only
  // Mutexes: the owning thread, kept beside the owner mutex so that closing the last handle
  // of a mutex this process still owns keeps its memory.
  std::atomic<std::int32_t> owner_pid;
  std::atomic<std::int32_t> owner_tid;
  std::int32_t recursion;
  // Set when a thread of the layer ended owning the mutex: the next owner is told it was
  // abandoned (a dead process's ownership is reported by the robust mutex itself).
  std::int32_t abandoned;
  // The next mutex the owning thread owns (its list for AbandonThreadMutexes); meaningful in
  // the owner's process only, and only to the owner.
  SyncState* next_owned;

  pthread_mutex_t guard;
  std::atomic<std::uint32_t> sequence;
  // Threads about to sleep or sleeping on `sequence`; a release makes the wake call only
  // when there is one.
  std::atomic<std::uint32_t> sleepers;
  std::uint32_t kind;  // an ObjectKind
  std::uint64_t order;  // a random id: objects are locked in this order by wait-all
  // Events.
  std::int32_t signaled;
  std::int32_t manual_reset;
  std::int32_t has_pulse;
  std::uint32_t pulse_sequence;
  std::int32_t pulse_tokens;
  // Waits counted on this object (all but a wait on a single mutex), from their first test
  // that found it not ready until they return; a mutex's release bumps `sequence` only while
  // one is counted.
  std::int32_t waiters;
  // Semaphores.
  std::int32_t count;
  std::int32_t maximum;
};
static_assert(offsetof(SyncState, guard) == kSyncStateAlign, "the owner's line holds nothing else");

class SyncObject : public HandleObject {
 public:
  // An unnamed object of kind kMutex, kEvent or kSemaphore, its state passed to `setup`.
  static std::shared_ptr<SyncObject> CreateLocal(ObjectKind kind, void (*setup)(SyncState*, const void*),
                                                 const void* argument);
  // A named object, opened or (with kCreate) made; see NamedObject::Open.
  static std::shared_ptr<SyncObject> OpenNamed(ObjectKind kind, const char* name,
                                               NamedObject::Mode mode,
                                               void (*setup)(SyncState*, const void*),
                                               const void* argument, bool* created);

  ~SyncObject() override;
  SyncObject* Waitable() override { return this; }

  ObjectKind Kind() const { return static_cast<ObjectKind>(state_->kind); }
  SyncState* State() const { return state_; }

  BOOL Set();
  BOOL Reset();
  BOOL Pulse();
  BOOL ReleaseUnits(LONG count, LONG* previous);
  BOOL ReleaseOwnership();
  // A mutex held for a few copies that call nothing else: see HeldHandle::HoldBriefly.
  DWORD HoldBriefly(DWORD milliseconds);
  void EndBriefHold();

  // The wait of WaitForMultipleObjects on objects that are held by the caller.
  static DWORD Wait(SyncObject* const* objects, DWORD count, bool wait_all, DWORD milliseconds);

  static constexpr DWORD kAbandonRecheckMs = 50;

  // Called by a thread of the layer as it ends, before its handle is signalled: every mutex it
  // still owns is given up as abandoned, so that a wait that follows the thread's end finds it
  // so at once, as on NT (the host's own hand-over comes only once the thread is gone).
  static void AbandonThreadMutexes();
  // Makes the calling thread the owner of a mutex being created (nobody else can hold it yet).
  static void TakeNewMutex(SyncState* state);

 private:
  SyncObject() = default;
  static void InitState(SyncState* state, ObjectKind kind);
  // Wait for anything but a single mutex.
  static DWORD WaitForObjects(SyncObject* const* objects, DWORD count, bool wait_all, DWORD milliseconds);

  SyncState* state_ = nullptr;
  std::unique_ptr<SyncState> local_;
  std::shared_ptr<NamedObject> named_;
};
