// CQORThread: start, status, waiting (one and several waiters), exit code and its debug
// messages.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/option_manager.h"
#include "log/log_buf_msg.h"
#include "log/logging_interface.h"
#include "platform/kernel/kernel_objects.h"
#include "toolkit/os_sem_lock.h"
#include "thread/qor_thread.h"
#include "thread/tid_map.h"

namespace {

// A manual-reset gate that the thread function waits on.
struct Gate {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> runs{0};
  ~Gate() { CloseHandle(event); }
};

std::uint32_t WaitAtGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  WaitForSingleObject(gate->event, INFINITE);
  return static_cast<std::uint32_t>(++gate->runs);
}

std::uint32_t ReturnAtOnce(void* argument) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(argument));
}

bool InMap(std::uint32_t tid) {
  os_sem_lock<os_mutex> lock(TIDMutex);
  return TIDMap.count(tid) != 0;
}

LONG Waiters(std::uint32_t tid) {
  os_sem_lock<os_mutex> lock(TIDMutex);
  auto it = TIDMap.find(tid);
  return it == TIDMap.end() ? -1 : InterlockedCompareExchange(&it->second->waiters, 0, 0);
}

TEST(QORThread, StatusOfObjectsThatStartedNothing) {
  EXPECT_EQ(CQORThread().Status(), CQORThread::ThreadInvalid);
  EXPECT_EQ(CQORThread().TID(), 0u);
  CQORThread main_thread(CQORThread::ThisTID());
  EXPECT_EQ(main_thread.TID(), GetCurrentThreadId());
  EXPECT_EQ(main_thread.Status(), CQORThread::ThreadNotRunning);
  EXPECT_FALSE(InMap(main_thread.TID()));
  CQORThread::WaitForThread(main_thread);  // not in the map: returns at once
}

TEST(QORThread, RunsUntilItsFunctionReturnsThenLeavesTheMap) {
  Gate gate;
  CQORThread thread(WaitAtGate, &gate, 0);
  ASSERT_NE(thread.TID(), 0u);
  EXPECT_NE(thread.TID(), CQORThread::ThisTID());
  EXPECT_EQ(thread.Status(), CQORThread::ThreadRunning);
  CQORThread copy(thread);
  EXPECT_EQ(copy.TID(), thread.TID());
  EXPECT_EQ(copy.Status(), CQORThread::ThreadRunning);
  SetEvent(gate.event);
  CQORThread::WaitForThread(thread);
  EXPECT_EQ(gate.runs, 1);
  EXPECT_EQ(thread.Status(), CQORThread::ThreadNotRunning);
  EXPECT_FALSE(InMap(thread.TID()));
  CQORThread::WaitForThread(thread.TID());  // after the end: at once
}

TEST(QORThread, FunctionThatReturnsAtOnceLeavesNoStaleEntry) {
  std::vector<CQORThread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back(ReturnAtOnce, nullptr, 64 * 1024);
  for (const CQORThread& t : threads) {
    ASSERT_NE(t.TID(), 0u);
    CQORThread::WaitForThread(t);
    EXPECT_EQ(t.Status(), CQORThread::ThreadNotRunning);
  }
  os_sem_lock<os_mutex> lock(TIDMutex);
  for (const CQORThread& t : threads) EXPECT_EQ(TIDMap.count(t.TID()), 0u);
}

TEST(QORThread, ThreeWaitersAllReturnAfterTheFunction) {
  Gate gate;
  CQORThread thread(WaitAtGate, &gate, 0);
  ASSERT_NE(thread.TID(), 0u);
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      CQORThread::WaitForThread(thread);
      EXPECT_EQ(gate.runs, 1);  // only after the function has returned
      ++returned;
    });
  }
  while (Waiters(thread.TID()) != 3) Sleep(1);
  EXPECT_EQ(returned, 0);
  SetEvent(gate.event);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(returned, 3);
  EXPECT_EQ(thread.Status(), CQORThread::ThreadNotRunning);
}

TEST(QORThread, ExitCodeIsTheFunctionsResult) {
  // The starter run the way the wrapper runs it, on a handle this test keeps.
  auto* record = new ThreadStarterArg{ReturnAtOnce, reinterpret_cast<void*>(std::uintptr_t{4242}), 0,
                                      CreateSemaphoreA(nullptr, 0, 2147483647, nullptr)};
  unsigned tid = 0;
  std::uintptr_t handle = _beginthreadex(nullptr, 0, ThreadStarter, record, 0, &tid);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(reinterpret_cast<HANDLE>(handle), &code));
  EXPECT_EQ(code, 4242u);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// The thread messages (codes 12001 to 12003) in the ring, as "code:text".
std::vector<std::string> ThreadMessages(CLoggingInterface* log) {
  std::vector<std::string> found;
  LogBufMsg msg;
  while (log->ReadNextMessage(&msg) == kLogReadMessage) {
    if (msg.code >= 12001 && msg.code <= 12003) {
      EXPECT_EQ(msg.level, 3);
      found.push_back(std::to_string(msg.code) + ":" + msg.text);
    }
  }
  return found;
}

TEST(QORThread, DebugMessagesOnlyWhenEnabled) {
  CLoggingInterface* log = CLoggingInterface::Make(4);  // ring, no event: reads never wait
  ASSERT_TRUE(log->IsValid());
  // The ring outlives the interface: what an earlier run of this test left there is read
  // past first.
  ThreadMessages(log);
  COptionManager::EnableDebugMessages = 0;
  CQORThread quiet(ReturnAtOnce, nullptr, 0);
  CQORThread::WaitForThread(quiet);
  EXPECT_TRUE(ThreadMessages(log).empty());

  COptionManager::EnableDebugMessages = 1;
  CQORThread loud(ReturnAtOnce, nullptr, 0);
  CQORThread::WaitForThread(loud);
  COptionManager::EnableDebugMessages = 0;
  const std::string me = std::to_string(CQORThread::ThisTID());
  const std::string it = std::to_string(loud.TID());
  std::vector<std::string> messages = ThreadMessages(log);
  // The end message may be written before or after the start message.
  std::sort(messages.begin(), messages.end());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "12001:" + me + ":Thread succesfully started with tid = " + it);
  EXPECT_EQ(messages[1], "12002:" + it + ":Thread successfully terminating with tid = " + it);
  CLoggingInterface::Destroy();
}

}  // namespace
