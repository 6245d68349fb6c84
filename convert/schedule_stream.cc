#include "convert/schedule_stream.h"

#include <limits>

#include "stream/adapter.h"
#include "stream/binary_stream_adapter.h"

CScheduleInputStream::CScheduleInputStream(std::fstream* file) {
  m_nChainFlags = kChainByteOrder;
  m_pReadAdapter = new CScheduleReadAdapter(new CBinaryStreamAdapter(file));
  m_pAdapter = new CScheduleReadOrder(m_pReadAdapter);
}

CScheduleInputStream::~CScheduleInputStream() = default;

CScheduleOutputStream::CScheduleOutputStream(std::fstream* file) {
  m_nChainFlags = kChainByteOrder;
  m_pWriteAdapter = new CScheduleWriteAdapter(new CBinaryStreamAdapter(file));
  m_pAdapter = new CScheduleWriteOrder(m_pWriteAdapter);
}

CScheduleOutputStream::~CScheduleOutputStream() = default;

std::string DescribeField(const ScheduleField& field) {
  std::string text;
  if (field.entry >= 0) text = "entry " + std::to_string(field.entry);
  if (field.path >= 0) text += ", path " + std::to_string(field.path);
  if (!text.empty()) text += ": ";
  return text + field.name;
}

ScheduleStreamSource::ScheduleStreamSource(CScheduleInputStream& in, ScheduleLayout layout)
    : m_in(in), m_layout(layout) {}

bool ScheduleStreamSource::TakeWidened(const ScheduleField& field, unsigned int& value) {
  ++m_nWidened;
  if (m_layout == ScheduleLayout::kNew) return Take(field, value);
  unsigned short narrow = 0;
  if (!Take(field, narrow)) return false;
  value = narrow;
  return true;
}

bool ScheduleStreamSource::Stopped(const ScheduleField& field) {
  if (m_in.ReadAdapter().BadBool()) {
    return Refuse(field, "zone flag is neither 00 00 00 00 nor 01 01 01 01");
  }
  return Refuse(field, "the file ends inside this field");
}

bool ScheduleStreamSource::CheckCount(const ScheduleField& field, std::uint64_t count,
                                      std::uint64_t min_bytes_each) {
  const std::uint64_t available = m_in.TopAdapter()->BytesAvailable();
  if (available == kUnknownBytesAvailable || count <= available / min_bytes_each) return true;
  m_in.TopAdapter()->SetFailed();
  return Refuse(field, "count " + std::to_string(count) + " is larger than the rest of the file (" +
                           std::to_string(available) + " bytes) can hold");
}

bool ScheduleStreamSource::Refuse(const ScheduleField& field, const std::string& reason) {
  m_failure.field = DescribeField(field);
  m_failure.offset = m_nFieldOffset;
  m_failure.reason = reason;
  return false;
}
