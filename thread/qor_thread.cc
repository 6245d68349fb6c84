#include "thread/qor_thread.h"

#include <string>

#include "debug/debug_message.h"
#include "platform/kernel/kernel_objects.h"
#include "toolkit/os_sem_lock.h"
#include "thread/tid_map.h"

namespace {

constexpr int kThreadStarted = 12001;
constexpr int kThreadTerminating = 12002;
constexpr int kThreadStartError = 12003;
constexpr LONG kBatonMaximum = 2147483647;

void DebugMessage(int code, const std::string& what, std::uint32_t value) {
  if (DebugMessagesOn()) WriteDebugMessage(what + std::to_string(value), code);
}

}  // namespace

CQORThread::CQORThread() : tid_(0) {}

CQORThread::CQORThread(QORThreadFunction function, void* argument, int stackSize) : tid_(0) {
  auto* record = new ThreadStarterArg{function, argument, 0, nullptr};
  record->completion = CreateSemaphoreA(nullptr, 0, kBatonMaximum, nullptr);
  if (record->completion == nullptr) {
    // Without its baton no thread could be waited for: count it as a failed start.
    DWORD error = GetLastError();
    delete record;
    DebugMessage(kThreadStartError, "Thread start error, Error = ", error);
    return;
  }
  unsigned tid = 0;
  bool started;
  {
    // Held across the start, so the entry is in the map before the thread can remove it.
    os_sem_lock<os_mutex> lock(TIDMutex);
    std::uintptr_t handle = _beginthreadex(nullptr, stackSize > 0 ? static_cast<unsigned>(stackSize) : 0,
                                           ThreadStarter, record, 0, &tid);
    started = handle != 0;
    if (started) {
      CloseHandle(reinterpret_cast<HANDLE>(handle));
      TIDMap[tid] = record;
    }
  }
  if (!started) {
    DWORD error = GetLastError();
    CloseHandle(record->completion);
    delete record;
    DebugMessage(kThreadStartError, "Thread start error, Error = ", error);
    return;
  }
  tid_ = tid;
  DebugMessage(kThreadStarted, "Thread succesfully started with tid = ", tid_);
}

CQORThread::CQORThread(std::uint32_t tid) : tid_(tid) {}

CQORThread::CQORThread(const CQORThread& other) = default;

CQORThread& CQORThread::operator=(const CQORThread& other) = default;

CQORThread::~CQORThread() = default;

CQORThread::QORThreadStatus CQORThread::Status() const {
  if (tid_ == 0) return ThreadInvalid;
  os_sem_lock<os_mutex> lock(TIDMutex);
  return TIDMap.count(tid_) != 0 ? ThreadRunning : ThreadNotRunning;
}

void CQORThread::Suspend() {}
void CQORThread::Resume() {}
void CQORThread::Terminate() {}

std::uint32_t CQORThread::ThisTID() { return GetCurrentThreadId(); }

void CQORThread::Yield() { ::Sleep(0); }

void CQORThread::MilliSleep(int ms) { ::Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

void CQORThread::Sleep(int seconds) { MilliSleep(seconds * 1000); }

void CQORThread::NonPreemptiveSwitch(int) {}

void CQORThread::Cleanup() {}

void CQORThread::WaitForThread(std::uint32_t tid) {
  ThreadStarterArg* record;
  {
    os_sem_lock<os_mutex> lock(TIDMutex);
    auto it = TIDMap.find(tid);
    if (it == TIDMap.end()) return;
    record = it->second;
    InterlockedIncrement(&record->waiters);
  }
  WaitForSingleObject(record->completion, INFINITE);
  // Pass the baton on before leaving: the record stays valid until the count drops.
  ReleaseSemaphore(record->completion, 1, nullptr);
  InterlockedDecrement(&record->waiters);
}

void CQORThread::WaitForThread(const CQORThread& thread) { WaitForThread(thread.TID()); }

unsigned ThreadStarter(void* raw) {
  auto* record = static_cast<ThreadStarterArg*>(raw);
  unsigned result = record->function(record->argument);
  const std::uint32_t self = CQORThread::ThisTID();
  DebugMessage(kThreadTerminating, "Thread successfully terminating with tid = ", self);
  {
    os_sem_lock<os_mutex> lock(TIDMutex);
    TIDMap.erase(self);
  }
  ReleaseSemaphore(record->completion, 1, nullptr);
  while (InterlockedCompareExchange(&record->waiters, 0, 0) != 0) CQORThread::Yield();
  CloseHandle(record->completion);
  delete record;
  return result;
}
