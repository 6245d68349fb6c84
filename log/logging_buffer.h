// CLoggingBuffer: writes and reads records of the shared log ring under the segment's mutex,
// waiting for it a bounded time, so that a process stopped while it holds the mutex delays
// the others but never stops them.
//
// The segment object and the ring pointer are taken once, at construction, from
// CShmManager::Make()->GetLoggingShm(); the ring pointer is null when attaching failed then.
// The segment belongs to CShmManager, not to this object. A writer holds the segment's mutex
// only for the copy into the slot, so it holds it briefly (HeldHandle::HoldBriefly), without
// the owner's bookkeeping of a wait.
#pragma once

#include "log/log_buf_msg.h"
#include "log/logging_shm.h"
#include "platform/kernel/held_handle.h"

// Results of CLoggingBuffer below zero.
constexpr int kLogBufGone = -1;      // the id is below the ring's first id
constexpr int kLogBufNotYet = -2;    // the id was not given out yet, or the ring is not attached
constexpr int kLogBufBusy = -3;      // the ring's mutex was not had within kShmLockWaitMs
constexpr int kLogBufAborted = -4;   // the abort handle was signalled while waiting for it

class CLoggingBuffer {
 public:
  CLoggingBuffer();
  CLoggingBuffer(const CLoggingBuffer&) = delete;
  CLoggingBuffer& operator=(const CLoggingBuffer&) = delete;

  // Stores the record in the next slot with the next id; the id, -1 when not attached, or
  // kLogBufBusy when the ring's mutex was not had in time (the message is dropped, which is
  // reported on standard error).
  int WriteMessage(const LogBufMsg* msg);
  // Copies message `id` (0: the first id) into msg. The copy carries the id its slot holds,
  // which is newer than the one asked for when that was overwritten. Returns the number of
  // ids given out after `id` (>= 0), kLogBufGone, kLogBufNotYet, kLogBufBusy, or
  // kLogBufAborted when `abort` (when given) was signalled while waiting for the mutex.
  int ReadMessage(int id, LogBufMsg* msg, HANDLE abort = nullptr);
  bool IsValid() const { return m_pLogBuf != nullptr; }
  // The id the next message will receive, kLogBufNotYet when the ring is not attached, or
  // kLogBufBusy / kLogBufAborted as ReadMessage.
  int NextId(HANDLE abort = nullptr);

 private:
  CLoggingShm* m_pShm;
  LogBuf* m_pLogBuf;
  // The segment's mutex, looked up once with the ring pointer.
  HeldHandle m_mutex;
};
