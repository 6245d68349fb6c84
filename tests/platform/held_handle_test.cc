// HeldHandle: a mutex or event looked up once behaves as the Win32 calls on its handle do,
// also after the handle is closed; a handle it cannot hold gives an empty one whose calls fail
// as on a bad handle. A pulse with nobody waiting still resets a set event.
#include "platform/kernel/held_handle.h"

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
  }
  // The calls of the other kind fail on what is held.
  const HeldHandle held_event(event);
  SetLastError(0);
  EXPECT_FALSE(held_event.ReleaseMutex());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(HeldHandle(m).PulseEvent());
  for (HANDLE h : {semaphore, event, m}) CloseHandle(h);
}

}  // namespace
