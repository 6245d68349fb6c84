// CLoggingBuffer: writes and reads records of the shared log ring under the segment's mutex.
//
// The segment object and the ring pointer are taken once, at construction, from
// CShmManager::Make()->GetLoggingShm(); the ring pointer is null when attaching failed then.
// The segment belongs to CShmManager, not to this object.
#pragma once

#include "log/log_buf_msg.h"
#include "log/logging_shm.h"

// Results of CLoggingBuffer::ReadMessage below zero.
constexpr int kLogBufGone = -1;      // the id is below the ring's first id
constexpr int kLogBufNotYet = -2;    // the id was not given out yet, or the ring is not attached

class CLoggingBuffer {
 public:
  CLoggingBuffer();
  CLoggingBuffer(const CLoggingBuffer&) = delete;
  CLoggingBuffer& operator=(const CLoggingBuffer&) = delete;

  // Stores the record in the next slot with the next id; the id, or -1 when not attached.
  int WriteMessage(const LogBufMsg* msg);
  // Copies message `id` (0: the first id) into msg. The copy carries the id its slot holds,
  // which is newer than the one asked for when that was overwritten. Returns the number of
  // ids given out after `id` (>= 0), kLogBufGone or kLogBufNotYet.
  int ReadMessage(int id, LogBufMsg* msg);
  bool IsValid() const { return m_pLogBuf != nullptr; }
  // The id the next message will receive, or kLogBufNotYet when the ring is not attached.
  int NextId();

 private:
  CLoggingShm* m_pShm;
  LogBuf* m_pLogBuf;
};
