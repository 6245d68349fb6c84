// CLoggingInterface: the process-wide logging object through which every component reports.
//
// Messages go into the 250-record ring of the shared segment "KestrixLoggingBuffer"; after each
// write the named event "KestrixLoggingEvent" is pulsed, waking readers of every process. Mode
// bits given to Make (the first call's bits stay):
//   1  console only: each message's text goes as a line to standard error, and the ring, the
//      event and abort handling are left out
//   2  abort handling: a console control event (Ctrl+C, Ctrl+Break, close) aborts the reader's
//      wait, and the process keeps running
//   4  no event: writes pulse nothing and ReadNextMessage never waits
//
// How components log:
//   if (CLoggingInterface* log = CLoggingInterface::Get()) log->WriteMessage(code, level, text);
// code first, level second. A text longer than 255 characters is cut to its first 254.
// Until Make is called (and after Destroy) Get() is null and messages are dropped.
//
// Any thread may write. One thread per interface reads (ReadNextMessage).
#pragma once

#include <cstdint>

#include "log/log_buf_msg.h"
#include "platform/win_types.h"

class CLoggingBuffer;
class CLoggingEvent;
class CLoggingAbortEvent;
class CLoggingAbortHandler;
class CStatusCollection;

// Mode bits of CLoggingInterface::Make.
constexpr int kLogConsoleOnly = 1;
constexpr int kLogAbortHandling = 2;
constexpr int kLogNoEvent = 4;

// Results of CLoggingInterface::ReadNextMessage.
constexpr int kLogReadMessage = 1;    // a message was copied into the record
constexpr int kLogReadNoEvent = 2;    // nothing new, and there is no event to wait on (flag 4)
constexpr int kLogReadAborted = 3;    // nothing new, and the wait was aborted
constexpr int kLogReadConsole = 4;    // console-only mode: nothing can be read
constexpr int kLogReadBusy = 5;       // flag 4: the ring's mutex was not had in time

class CLoggingInterface {
 public:
  // Builds the singleton on the first call; later calls return it and ignore their flags.
  static CLoggingInterface* Make(int flags);
  // The singleton, or null when none was made.
  static CLoggingInterface* Get();
  // Deletes the singleton, if any.
  static void Destroy();
  // Sets the status collection that sees every written message; null stops the forwarding.
  // The owner unregisters a collection before deleting it.
  static void SetStatusCollection(CStatusCollection* collection);

  // True when the log ring is attached; false in console-only mode.
  bool IsValid() const;

  // Fills a message with code, level, the local date and time and the text, and writes it.
  // Serialised within the process.
  void WriteMessage(int code, int level, const char* text);
  // Writes a prepared message (not serialised with other callers of this overload).
  void WriteMessage(LogBufMsg* msg);
  // What the calling thread's last WriteMessage gave the ring: the message's id, -1 when the
  // ring is not attached (console-only mode included), or kLogBufBusy when the ring's mutex
  // was not had in time and the message was dropped.
  static int LastRingWrite();

  // Copies the message after the last one this interface delivered, waiting for one when
  // there is none. Returns one of kLogRead*. A ring whose mutex a stopped process holds is
  // waited for again and again, but an abort (flag 2) still ends the wait at once; with flag 4
  // it gives kLogReadBusy. A reader overtaken by more than 250 messages picks
  // up after whatever message it is handed.
  int ReadNextMessage(LogBufMsg* msg);
  // Moves the reader back to the oldest message the ring holds, so that the next
  // ReadNextMessage delivers the ring's contents oldest first. Nothing happens when the ring
  // is not attached.
  void SeekOldest();
  // Moves the reader so that the next ReadNextMessage delivers the message after `id`, or the
  // oldest the ring holds when that one was overwritten already. Nothing happens when the ring
  // is not attached.
  void SeekAfter(std::int32_t id);
  // The id the ring will give its next message (ids start at 1), or a negative kLogBuf* code
  // when the ring is not attached or its mutex was not had in time. With the id of the last
  // message delivered, a reader can tell how many messages are waiting for it.
  int NextMessageId();
  std::int32_t LastDeliveredId() const { return m_nLastId; }

  // The abort handler (flag 2), or null: lets a program abort its own reader.
  CLoggingAbortHandler* GetAbortHandler() const { return m_pAbortHandler; }
  int GetFlags() const { return m_nFlags; }

  CLoggingInterface(const CLoggingInterface&) = delete;
  CLoggingInterface& operator=(const CLoggingInterface&) = delete;

 private:
  explicit CLoggingInterface(int flags);
  // The abort event's handle (flag 2), or null.
  HANDLE AbortHandle() const;
  ~CLoggingInterface();

  CLoggingBuffer* m_pBuffer = nullptr;
  CLoggingEvent* m_pEvent = nullptr;
  CLoggingAbortEvent* m_pAbortEvent = nullptr;
  CLoggingAbortHandler* m_pAbortHandler = nullptr;
  std::int32_t m_nLastId = 0;
  std::int32_t m_nFlags = 0;

  static CLoggingInterface* m_interface;
  static CStatusCollection* m_pStatusCollection;
};
