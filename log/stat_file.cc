#include "log/stat_file.h"

#include <new>

long long StatFileReader::ReadHeader(StatFileSource& source) {
  m_pHeader.reset();
  m_stop = StatReadStop::kReading;
  m_damage = "";
  m_consumed = 0;
  auto header = std::make_unique<SStatFileHeader>();
  long long read = source.ReadAt(header.get(), kStatFileHeaderSize, 0);
  if (read != kStatFileHeaderSize) return read;
  if (source.GetFileSize(&m_fileSize) < 0) m_fileSize = 0;
  m_position = header->StartOffset();
  m_pHeader = std::move(header);
  return 0;
}

unsigned char* StatFileReader::Fail(const char* why) {
  m_stop = StatReadStop::kDamaged;
  m_damage = why;
  return nullptr;
}

bool StatFileReader::PlaceField(std::uint32_t size, std::uint64_t fileSize) {
  if (m_position == fileSize) m_position = kStatFileHeaderSize;
  const std::uint64_t end = static_cast<std::uint64_t>(m_position) + size;
  if (end > fileSize) {
    Fail("a record runs past the end of the file");
    return false;
  }
  if (end > kStatFileOffsetLimit) {
    Fail("a record lies beyond the offsets the ring can name");
    return false;
  }
  if (m_consumed + size > fileSize - kStatFileHeaderSize) {
    Fail("the ring does not come back to its end offset");
    return false;
  }
  return true;
}

bool StatFileReader::ReadField(StatFileSource& source, void* into, std::uint32_t size) {
  if (source.ReadAt(into, size, m_position) != static_cast<long long>(size)) {
    Fail("a read of the file came back short or failed");
    return false;
  }
  m_consumed += size;
  m_position += size;
  return true;
}

unsigned char* StatFileReader::Next(StatFileSource& source) {
  if (m_pHeader == nullptr) return Fail("no file header was read");
  if (m_stop == StatReadStop::kDamaged) return nullptr;
  std::uint64_t size = 0;
  if (source.GetFileSize(&size) < 0) return Fail("the file's size cannot be had");
  if (size != m_fileSize) return Fail("the file changed size while it was read");
  const std::uint64_t end = m_pHeader->EndOffset();
  if (m_position == end) {
    m_stop = StatReadStop::kEnd;
    return nullptr;
  }
  m_stop = StatReadStop::kReading;
  if (end < kStatFileHeaderSize || end > size) return Fail("the end offset lies outside the ring");
  if (m_position < kStatFileHeaderSize || m_position > size)
    return Fail("the start offset lies outside the ring");

  unsigned char stamp[kStatStampSize];
  if (!PlaceField(kStatStampSize, size)) return nullptr;
  m_fields[0] = {m_position, kStatStampSize};
  if (!ReadField(source, stamp, kStatStampSize)) return nullptr;
  m_timeStamp = static_cast<std::int32_t>(LoadLE<std::uint32_t>(stamp));

  unsigned char length[kStatLengthSize];
  if (!PlaceField(kStatLengthSize, size)) return nullptr;
  m_fields[1] = {m_position, kStatLengthSize};
  if (!ReadField(source, length, kStatLengthSize)) return nullptr;
  m_recordLength = LoadLE<std::uint16_t>(length);

  // The bounds are checked before anything is allocated: what is allocated is there to read.
  if (!PlaceField(m_recordLength, size)) return nullptr;
  m_fields[2] = {m_position, m_recordLength};
  m_pRecord.reset();
  std::unique_ptr<unsigned char[]> record(new (std::nothrow) unsigned char[m_recordLength]);
  if (record == nullptr) return Fail("no memory for the snapshot");
  if (!ReadField(source, record.get(), m_recordLength)) {
    m_recordLength = 0;
    return nullptr;
  }
  m_pRecord = std::move(record);
  return m_pRecord.get();
}
