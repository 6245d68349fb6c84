// HeldHandle: a mutex or event looked up once behaves as the Win32 calls on its handle do,
// also after the handle is closed, and holds a mutex briefly without owning it; a handle it
// cannot hold gives an empty one whose calls fail as on a bad handle. A pulse with nobody
// waiting still resets a set event.
#include "platform/kernel/held_handle.h"

#include <cstdint>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/sync_object.h"

namespace {

void AwaitWaiters(HANDLE handle, int count) {
  std::shared_ptr<SyncObject> object = HandleTable::GetAs<SyncObject>(handle);
  ASSERT_TRUE(object);
  while (__atomic_load_n(&object->State()->waiters, __ATOMIC_ACQUIRE) < count) Sleep(1);
}

TEST(HeldHandle, MutexIsOwnedAndReleasedAsThroughItsHandleEvenOnceClosed) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  const HeldHandle held(m);
  ASSERT_FALSE(held.Empty());
  EXPECT_EQ(held.Wait(0), WAIT_OBJECT_0);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT) << "the held mutex is the handle's mutex";
  EXPECT_TRUE(held.ReleaseMutex());
  SetLastError(0);
  EXPECT_FALSE(held.ReleaseMutex());
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  ASSERT_TRUE(CloseHandle(m));
  EXPECT_EQ(held.Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(held.ReleaseMutex());
}

// A brief hold keeps every other thread out as ownership does but records no owner; it is
// open to a thread that owns the mutex already, and ending it wakes a wait on several objects.
TEST(HeldHandle, BriefHoldExcludesOthersWithoutOwningTheMutex) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE idle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HeldHandle held(m);
  ASSERT_EQ(held.HoldBriefly(0), WAIT_OBJECT_0);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m)) << "a brief hold is no ownership";
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A wait on several objects that finds the mutex held is counted on it and woken by the end.
  DWORD several = 0xDEAD;
  std::thread waiter([&] {
    HANDLE set[] = {idle, m};
    several = WaitForMultipleObjects(2, set, FALSE, INFINITE);
    ReleaseMutex(m);
  });
  AwaitWaiters(m, 1);
  const std::uint32_t before = HandleTable::GetAs<SyncObject>(m)->State()->sequence.load();
  held.EndBriefHold();
  EXPECT_NE(HandleTable::GetAs<SyncObject>(m)->State()->sequence.load(), before)
      << "the end of the hold moves the word the waiter sleeps on";
  waiter.join();
  EXPECT_EQ(several, WAIT_OBJECT_0 + 1);

  // The owner may hold it briefly and still owns it afterwards, once.
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(held.HoldBriefly(INFINITE), WAIT_OBJECT_0);
  held.EndBriefHold();
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(idle);
  CloseHandle(m);
}

DWORD WINAPI TakeAndEnd(LPVOID mutex) { return WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE); }

// A mutex left by a thread of the layer that ended owning it is reported abandoned to the
// first brief hold, once.
TEST(HeldHandle, BriefHoldFindsAMutexLeftByAnEndedOwnerAbandonedOnce) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  const HeldHandle held(m);
  HANDLE thread = CreateThread(nullptr, 0, TakeAndEnd, m, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  ASSERT_EQ(held.HoldBriefly(INFINITE), WAIT_ABANDONED);
  held.EndBriefHold();
  ASSERT_EQ(held.HoldBriefly(INFINITE), WAIT_OBJECT_0);
  held.EndBriefHold();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(HeldHandle, PulseReleasesTheWaiterAndResetsASetEvent) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HeldHandle held(e);
  DWORD result = 0xDEAD;
  std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
  AwaitWaiters(e, 1);
  EXPECT_TRUE(held.PulseEvent());
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

  // Nobody waits: the pulse is lost, and a set event is left reset.
  EXPECT_TRUE(held.PulseEvent());
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e));
  EXPECT_TRUE(held.PulseEvent());
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(HeldHandle, WhatItCannotHoldFailsAsABadHandle) {
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  for (HANDLE h : {static_cast<HANDLE>(nullptr), semaphore, closed}) {
    const HeldHandle held(h);
    EXPECT_TRUE(held.Empty());
    SetLastError(0);
    EXPECT_EQ(held.Wait(0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(held.PulseEvent());
    SetLastError(0);
    EXPECT_EQ(held.HoldBriefly(0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // The calls of the other kind fail on what is held.
  const HeldHandle held_event(event);
  SetLastError(0);
  EXPECT_FALSE(held_event.ReleaseMutex());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(held_event.HoldBriefly(0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(HeldHandle(m).PulseEvent());
  for (HANDLE h : {semaphore, event, m}) CloseHandle(h);
}

}  // namespace
