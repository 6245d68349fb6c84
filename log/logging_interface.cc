#include "log/logging_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <time.h>

#include "debug/debug_message.h"
#include "log/logging_abort.h"
#include "log/logging_buffer.h"
#include "log/logging_event.h"
#include "log/status_collection.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_zone.h"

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

// The local date and time of day of a message. Date and time come from one reading of the
// clock, so a message made at midnight cannot carry one day's date with the next day's time;
// the calendar and zone work is done once per second of the clock and reused for the
// messages of the same second, which differ only in their microseconds.
class LocalClock {
 public:
  void Stamp(LogBufMsg* msg) {
    std::timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
      // The toolkit's own reading reports the failure.
      const os_time_and_date local = os_time_and_date::now();
      msg->SetDate(local.date());
      msg->SetTime(local.time());
      return;
    }
    if (!m_known || now.tv_sec != m_second) {
      const os_time_and_date local = os_time_and_date::from_utc_microseconds(
          static_cast<std::int64_t>(now.tv_sec) * kMicrosecondsPerSecond, os_time_zone::default_zone());
      m_stamp.SetDate(local.date());
      m_stamp.SetTime(local.time());
      m_second = now.tv_sec;
      m_known = true;
    }
    msg->date = m_stamp.date;
    msg->time = m_stamp.time;
    msg->time.microseconds = static_cast<std::uint32_t>(now.tv_nsec / kNanosecondsPerMicrosecond);
  }

 private:
  static constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
  static constexpr long kNanosecondsPerMicrosecond = 1000;

  bool m_known = false;
  std::time_t m_second = 0;
  LogBufMsg m_stamp;  // the date and time of m_second, at no microseconds
};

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
  // Each thread makes its messages in a record of its own, so threads wait for each other
  // only at the ring's mutex.
  thread_local LogBufMsg msg;
  thread_local LocalClock clock;
  msg.level = level;
  msg.code = code;
  clock.Stamp(&msg);
  if (text == nullptr) text = "";
  // One pass up to the NUL or the field's end; a longer text is cut.
  if (memccpy(msg.text, text, '\0', kLogTextSize) == nullptr) msg.text[kLogTextCut] = '\0';
  WriteMessage(&msg);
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

int CLoggingInterface::NextMessageId() {
  if (m_pBuffer == nullptr) return kLogBufNotYet;
  return m_pBuffer->NextId(AbortHandle());
}

void CLoggingInterface::SeekOldest() { SeekAfter(0); }

void CLoggingInterface::SeekAfter(std::int32_t id) {
  if (m_pBuffer == nullptr) return;
  int next = m_pBuffer->NextId(AbortHandle());
  if (next < 1) return;
  m_nLastId = std::max({0, id, next - 1 - kLogBufSlots});
}
