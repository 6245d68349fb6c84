// CLoggingShm: the shared segment "KestrixLoggingBuffer" that holds the log ring (LogBuf).
// The process that creates it sets the header to nextId 1, writeSlot 0, firstId 0 and
// firstSlot -1; the records stay as the system zero-filled them.
#pragma once

#include "log/cshm.h"
#include "log/log_buf_msg.h"

constexpr char kLoggingShmName[] = "KestrixLoggingBuffer";
constexpr int kLoggingShmSlot = 0;

class CLoggingShm : public CShm<LogBuf*> {
 public:
  CLoggingShm(int slot, int size);

 protected:
  void InitializeShm() override;
};
