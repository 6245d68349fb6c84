// CScheduleWriteAdapter: sits just above the bottom adapter of the stream that writes the
// converted schedule file. It passes every value through unchanged and holds back the flush
// that the object stream asks for after each object (every address, path transformation and
// time window), which would otherwise hand the file buffer to the system a few dozen bytes at a
// time. Commit() flushes for real; the converter calls it once, after the last field, and then
// tests the stream, so a write that fails (a full disk) is still seen before the file is used.
// It holds the binary adapter below by its type (stream/adapter_over.h).
#pragma once

#include "stream/binary_stream_adapter.h"
#include "stream/forwarding_adapter.h"
#include "stream/object_stream.h"

class CScheduleWriteAdapter final : public CForwardingAdapterOver<CBinaryStreamAdapter> {
 public:
  explicit CScheduleWriteAdapter(CBinaryStreamAdapter* next) : CForwardingAdapterOver(next) {}

  void Flush(int) override {}
  void Commit() { below().Flush(kFlushAfterWrite); }
};
