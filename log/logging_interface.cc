#include "log/logging_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debug/debug_message.h"
#include "log/logging_abort.h"
#include "log/logging_buffer.h"
#include "log/logging_event.h"
#include "log/status_collection.h"
#include "toolkit/os_mutex.h"
#include "toolkit/os_sem_lock.h"
#include "toolkit/os_time_and_date.h"

namespace {

// A pulse wakes only the readers already waiting, so a message written between a reader's
// last read and the start of its wait pulses nobody. The reader therefore waits at most this
// long before it reads again; a message it missed that way reaches it within this time, and
// an idle reader wakes only a few times a second.
constexpr DWORD kReadRetryMs = 100;

// The writer of debug messages: through the interface while there is one.
void WriteDebugToLog(int code, int level, const char* text) {
  if (CLoggingInterface* log = CLoggingInterface::Get()) log->WriteMessage(code, level, text);
}

thread_local int tLastRingWrite = -1;

}  // namespace

CLoggingInterface* CLoggingInterface::m_interface = nullptr;
CStatusCollection* CLoggingInterface::m_pStatusCollection = nullptr;

CLoggingInterface* CLoggingInterface::Make(int flags) {
  if (m_interface == nullptr) {
    m_interface = new CLoggingInterface(flags);
    SetDebugMessageSink(&WriteDebugToLog);
  }
  return m_interface;
}

CLoggingInterface* CLoggingInterface::Get() { return m_interface; }

void CLoggingInterface::Destroy() {
  delete m_interface;
  m_interface = nullptr;
}

void CLoggingInterface::SetStatusCollection(CStatusCollection* collection) {
  m_pStatusCollection = collection;
}

CLoggingInterface::CLoggingInterface(int flags) : m_nFlags(flags) {
  if (flags & kLogConsoleOnly) return;
  m_pBuffer = new CLoggingBuffer();
  if (!(flags & kLogNoEvent)) m_pEvent = new CLoggingEvent();
  if (flags & kLogAbortHandling) {
    m_pAbortEvent = new CLoggingAbortEvent();
    m_pAbortHandler = new CLoggingAbortHandler(m_pAbortEvent);
  }
}

CLoggingInterface::~CLoggingInterface() {
  delete m_pBuffer;
  delete m_pEvent;
  // The handler goes first: once it is withdrawn no console event can reach the abort event.
  delete m_pAbortHandler;
  delete m_pAbortEvent;
}

bool CLoggingInterface::IsValid() const { return m_pBuffer != nullptr && m_pBuffer->IsValid(); }

void CLoggingInterface::WriteMessage(int code, int level, const char* text) {
  static LogBufMsg msgForm;
  static LogBufMsg* logMsg = &msgForm;
  static os_mutex mutex(false);

  os_sem_lock<os_mutex> lock(mutex);
  logMsg->level = level;
  logMsg->code = code;
  // Date and time come from one reading of the clock, so a message made at midnight cannot
  // carry one day's date with the next day's time.
  os_time_and_date now = os_time_and_date::now();
  logMsg->SetDate(now.date());
  logMsg->SetTime(now.time());
  if (text == nullptr) text = "";
  std::size_t length = strnlen(text, kLogTextMax + 1);
  if (length > static_cast<std::size_t>(kLogTextMax)) length = kLogTextCut;
  std::memcpy(logMsg->text, text, length);
  logMsg->text[length] = '\0';
  WriteMessage(logMsg);
}

void CLoggingInterface::WriteMessage(LogBufMsg* msg) {
  tLastRingWrite = -1;
  if (m_nFlags & kLogConsoleOnly) {
    std::fprintf(stderr, "%.*s\n", kLogTextSize - 1, msg->text);
    std::fflush(stderr);
    return;
  }
  tLastRingWrite = m_pBuffer->WriteMessage(msg);
  if (m_pStatusCollection != nullptr) m_pStatusCollection->LogMessage(msg);
  if (m_pEvent != nullptr) m_pEvent->Pulse();
}

int CLoggingInterface::LastRingWrite() { return tLastRingWrite; }

HANDLE CLoggingInterface::AbortHandle() const {
  return m_pAbortEvent != nullptr ? m_pAbortEvent->GetData()->Handle() : nullptr;
}

int CLoggingInterface::ReadNextMessage(LogBufMsg* msg) {
  if (m_nFlags & kLogConsoleOnly) return kLogReadConsole;
  int r = m_pBuffer->ReadMessage(LogIdAfter(m_nLastId), msg, AbortHandle());
  if (r == kLogBufNotYet && (m_nFlags & kLogNoEvent)) return kLogReadNoEvent;
  if (r == kLogBufBusy && (m_nFlags & kLogNoEvent)) return kLogReadBusy;
  while (r == kLogBufNotYet || r == kLogBufBusy) {
    // A busy ring was waited for already; a ring with nothing new is waited for on the event.
    if (r == kLogBufNotYet && (m_pEvent == nullptr || m_pEvent->Wait(m_pAbortEvent, kReadRetryMs) == -1)) break;
    if (m_pAbortEvent != nullptr && m_pAbortEvent->IsSet()) break;
    r = m_pBuffer->ReadMessage(LogIdAfter(m_nLastId), msg, AbortHandle());
  }
  if (r < 0) return kLogReadAborted;
  // The record carries its slot's id; a damaged ring must not hold the reader in place.
  m_nLastId = std::max(msg->id, LogIdAfter(m_nLastId));
  return kLogReadMessage;
}

void CLoggingInterface::SeekOldest() {
  if (m_pBuffer == nullptr) return;
  int next = m_pBuffer->NextId(AbortHandle());
  if (next < 1) return;
  m_nLastId = std::max(0, next - 1 - kLogBufSlots);
}
