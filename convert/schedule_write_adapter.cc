#include "convert/schedule_write_adapter.h"

#include "stream/object_stream.h"

CScheduleWriteAdapter::CScheduleWriteAdapter(CAdapter* next) : CForwardingAdapter(next) {}

void CScheduleWriteAdapter::Flush(int) {}

void CScheduleWriteAdapter::Commit() { m_pNext->Flush(kFlushAfterWrite); }
