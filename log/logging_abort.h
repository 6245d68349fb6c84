// Aborting a log reader: Ctrl+C, Ctrl+Break or the console being closed sets an abort event,
// which ends the reader's wait without ending the process.
//
// CLoggingAbortEventData owns an unnamed manual-reset event, created not signalled.
// CLoggingAbortEvent owns one CLoggingAbortEventData; once set it stays set.
// CLoggingAbortHandler registers HandlerRoutine as console control handler for its lifetime;
// the handler constructed last (clah) is the one HandlerRoutine signals. HandlerRoutine runs
// on a thread of the platform layer and only sets a flag and an event.
#pragma once

#include <atomic>

#include "platform/win_types.h"

class CLoggingAbortEventData {
 public:
  CLoggingAbortEventData();
  ~CLoggingAbortEventData();
  CLoggingAbortEventData(const CLoggingAbortEventData&) = delete;
  CLoggingAbortEventData& operator=(const CLoggingAbortEventData&) = delete;

  HANDLE Handle() const { return m_hEvent; }

 private:
  HANDLE m_hEvent;
};

class CLoggingAbortEvent {
 public:
  CLoggingAbortEvent();
  ~CLoggingAbortEvent();
  CLoggingAbortEvent(const CLoggingAbortEvent&) = delete;
  CLoggingAbortEvent& operator=(const CLoggingAbortEvent&) = delete;

  void Set();
  // True while the event is signalled.
  bool IsSet() const;
  CLoggingAbortEventData* GetData() const { return m_pData; }

 private:
  CLoggingAbortEventData* m_pData;
};

class CLoggingAbortHandler {
 public:
  explicit CLoggingAbortHandler(CLoggingAbortEvent* event);
  virtual ~CLoggingAbortHandler();
  CLoggingAbortHandler(const CLoggingAbortHandler&) = delete;
  CLoggingAbortHandler& operator=(const CLoggingAbortHandler&) = delete;

  // 1 once a console control event (or TerminateApp) arrived, else 0.
  int Terminate() const;
  void SetTerminate();
  // Aborts the reader as a Ctrl+Break would.
  void TerminateApp();
  CLoggingAbortEvent* GetAbortEvent() const { return m_pEvent; }

  // The handler constructed last, or null.
  static std::atomic<CLoggingAbortHandler*> clah;

 private:
  CLoggingAbortEvent* m_pEvent;
  std::atomic<int> m_nTerminate{0};
};

// The console control handler: sets the terminate flag and the abort event of `clah`, for
// every event type; TRUE, so the process is not ended.
BOOL WINAPI HandlerRoutine(DWORD ctrlType);
