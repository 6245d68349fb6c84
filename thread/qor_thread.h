// CQORThread: runs a function on a thread of its own; any thread may then check whether it is
// still running or block until it is done.
//
// A CQORThread holds nothing but a thread id (0: no thread); copies share the id and the
// destructor neither stops nor waits for the thread. Which started threads still run is kept
// in the process-wide TIDMap under TIDMutex (tid_map.h). Every started thread runs
// ThreadStarter, which calls the function, removes the thread from TIDMap and passes the
// completion baton to the waiters. A thread must not wait for itself.
//
// With COptionManager::EnableDebugMessages non-zero, starting logs message 12001 (or 12003
// when the start fails) in the starting thread and the end logs 12002 in the new thread, all
// at level 3.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

// The function a thread runs: one untyped argument, an unsigned 32-bit result that becomes
// the thread's exit code.
typedef std::uint32_t (*QORThreadFunction)(void* argument);

class CQORThread {
 public:
  enum QORThreadStatus {
    ThreadInvalid = 0,     // the object holds no thread id
    ThreadRunning = 1,     // the id is in TIDMap
    ThreadNotRunning = 2,  // the id is not in TIDMap
  };

  CQORThread();
  // Starts function(argument) on a new thread with the given stack size in bytes (0: the
  // system default). On failure the object holds 0.
  CQORThread(QORThreadFunction function, void* argument, int stackSize);
  // Only records an existing thread id: no thread starts and TIDMap is left alone.
  explicit CQORThread(std::uint32_t tid);
  CQORThread(const CQORThread& other);
  CQORThread& operator=(const CQORThread& other);
  ~CQORThread();

  QORThreadStatus Status() const;
  std::uint32_t TID() const { return tid_; }
  // The wrapper keeps no thread handle: these do nothing.
  void Suspend();
  void Resume();
  void Terminate();

  // The calling thread's operating-system id.
  static std::uint32_t ThisTID();
  // Lets other threads run now (Sleep(0)).
  static void Yield();
  static void MilliSleep(int ms);
  static void Sleep(int seconds);
  static void NonPreemptiveSwitch(int);
  static void Cleanup();
  // Returns once that thread is gone; an id missing from TIDMap returns at once.
  static void WaitForThread(std::uint32_t tid);
  static void WaitForThread(const CQORThread& thread);

 private:
  std::uint32_t tid_;
};

// The start record of one started thread: the starting constructor allocates it, and
// ThreadStarter frees it after the last waiter has handed the baton on.
struct ThreadStarterArg {
  QORThreadFunction function;
  void* argument;
  // Changed only by atomic increment and decrement.
  volatile LONG waiters;
  // Counting semaphore, count 0, maximum 2147483647: ThreadStarter releases it once after the
  // function returns, and each waiter that takes it releases it for the next.
  HANDLE completion;
};

// The body of every thread the wrapper starts; `record` is a ThreadStarterArg*. Returns the
// function's result, which becomes the thread's exit code.
unsigned ThreadStarter(void* record);
