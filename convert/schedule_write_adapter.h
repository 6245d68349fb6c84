// CScheduleWriteAdapter: sits just above the bottom adapter of the stream that writes the
// converted schedule file. It passes every value through unchanged and holds back the flush
// that the object stream asks for after each object (every address, path transformation and
// time window), which would otherwise hand the file buffer to the system a few dozen bytes at a
// time. Commit() flushes for real; the converter calls it once, after the last field, and then
// tests the stream, so a write that fails (a full disk) is still seen before the file is used.
#pragma once

#include "stream/forwarding_adapter.h"

class CScheduleWriteAdapter : public CForwardingAdapter {
 public:
  explicit CScheduleWriteAdapter(CAdapter* next);

  void Flush(int kind) override;
  void Commit();
};
