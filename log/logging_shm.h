// CLoggingShm: the shared segment "KestrixLoggingBuffer" that holds the log ring (LogBuf).
// Its creator writes the ring header (next id 1, write slot 0, first id 0, first slot -1);
// the records stay as the system zero-filled them.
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
