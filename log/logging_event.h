// CLoggingEvent: the named event "KestrixLoggingEvent" that writers pulse and readers wait on.
//
// Manual-reset, created not signalled, shared by every process of the machine. A pulse wakes
// only the threads waiting at that moment, so a reader waits with a bound and reads again
// after it (see CLoggingInterface::ReadNextMessage).
#pragma once

#include "platform/kernel/held_handle.h"
#include "platform/win_types.h"

class CLoggingAbortEvent;

constexpr char kLoggingEventName[] = "KestrixLoggingEvent";

class CLoggingEvent {
 public:
  // Creates or opens the event; the handle stays null when that fails.
  CLoggingEvent();
  ~CLoggingEvent();
  CLoggingEvent(const CLoggingEvent&) = delete;
  CLoggingEvent& operator=(const CLoggingEvent&) = delete;

  // Wakes every thread waiting at this moment; the event is left not signalled.
  void Pulse();
  // Waits until the event is pulsed, `abort` (when given) is set, or `milliseconds` pass.
  // -1 at once without a handle, and -1 when `abort` is given and set; else 0.
  int Wait(CLoggingAbortEvent* abort, DWORD milliseconds = INFINITE);

  HANDLE Handle() const { return m_hEvent; }

 private:
  HANDLE m_hEvent = nullptr;
  // The event looked up once, for the pulse after every message.
  HeldHandle m_held;
};
