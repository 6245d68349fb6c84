// Reads arbitrary bytes as a statistics file, as kxstats file and CStatisticsFileShm do, then
// lets the recorder take the file over. The reader must stop (no file holds more records than
// its size allows, each at least 6 bytes), never hand out more bytes than the file has, and a
// file the recorder accepts must read back whole afterwards, ending with what it appended.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/stat_file.h"
#include "log/stat_file_writer.h"
#include "tests/log/stat_file_store.h"

namespace {

// Reads the whole ring; the number of records, or -1 when the reading stopped on damage.
long ReadRing(kxtest::MemoryStatFile& file, std::int32_t* lastStamp) {
  StatFileReader reader;
  if (reader.ReadHeader(file) != 0) return -1;
  const std::size_t size = file.Bytes().size();
  long records = 0;
  std::size_t handedOut = 0;
  while (const unsigned char* snapshot = reader.Next(file)) {
    (void)snapshot;
    handedOut += reader.RecordLength() + kStatStampSize + kStatLengthSize;
    if (handedOut > size || ++records > static_cast<long>(size / 6)) __builtin_trap();
    *lastStamp = reader.TimeStamp();
  }
  return reader.Stopped() == StatReadStop::kDamaged ? -1 : records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxtest::MemoryStatFile file(std::string(reinterpret_cast<const char*>(data), size));
  std::int32_t stamp = 0;
  ReadRing(file, &stamp);

  StatFileWriter writer;
  std::string error;
  const std::uint64_t limit = 32 + size % 4096 + StatFileWriter::MinimumFileSize(64);
  if (!writer.Open(&file, limit, &error)) {
    if (file.Bytes() != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
    return 0;
  }
  const unsigned char snapshot[64] = {1, 2, 3};
  for (std::int32_t i = 0; i < 5; ++i) {
    if (!writer.Append(1000 + i, snapshot, static_cast<std::uint16_t>(10 + i * 10), &error))
      __builtin_trap();
    if (ReadRing(file, &stamp) < 1 || stamp != 1000 + i) __builtin_trap();
  }
  return 0;
}
