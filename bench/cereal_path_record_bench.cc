// The path records of bench/path_record_bench.cc written and read with cereal's binary archive,
// the yardstick for the object stream with the byte-order adapter. cereal is given the same
// fields in plain structures a cereal user would write (the text; the transformation's address
// fields, its two pairs and its flag; the widened value; the two 16-bit values; the time stamp
// as its zone flag, time fields and day number); reading builds the time stamp's
// os_time_and_date as the object stream does. Same /dev/shm file and rewind pattern.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cereal/archives/binary.hpp>
#include <cereal/types/list.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/utility.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <string>
#include <utility>

#include "toolkit/os_date.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_zone.h"

namespace {

constexpr int kRecordsPerPass = 4096;

struct PlainStamp {
  bool utc = false;
  std::uint16_t hours = 0, minutes = 0, seconds = 0;
  std::uint32_t microseconds = 0, julian_day = 0;
  template <class Archive>
  void serialize(Archive& ar) {
    ar(utc, hours, minutes, seconds, microseconds, julian_day);
  }
};

struct PlainRecord {
  std::string path;
  std::uint16_t protocol = 0;
  std::uint64_t address = 0;
  std::uint32_t netnum = 0;
  std::string address_path;
  std::list<std::pair<std::string, std::string>> pairs;
  bool case_sensitive = true;
  std::uint32_t widened = 0;
  std::uint16_t first = 0, second = 0;
  PlainStamp stamp;
  template <class Archive>
  void serialize(Archive& ar) {
    ar(path, protocol, address, netnum, address_path, pairs, case_sensitive, widened, first, second,
       stamp);
  }
};

PlainRecord SampleRecord(bool utc) {
  PlainRecord r;
  r.path = "C:/Projects/Kestrix/reports/2024/quarterly-summary.xlsx";
  r.protocol = 1;
  r.address = 0x0A141E28;
  r.pairs = {{"C:/Projects/", "//backup01/mirror/Projects/"}, {"D:/Shared/Data/", "E:/Replica/Data/"}};
  r.widened = 0xBEEF;
  r.first = 3;
  r.second = 17;
  const os_time_and_date stamp =
      utc ? os_time_and_date(os_time(13, 5, 9, 250), os_date(3, 14, 2024), os_time_zone::greenwich())
          : os_time_and_date(os_time(13, 5, 9, 250), os_date(3, 14, 2024));
  r.stamp = PlainStamp{utc,
                       static_cast<std::uint16_t>(stamp.time().hours()),
                       static_cast<std::uint16_t>(stamp.time().minutes()),
                       static_cast<std::uint16_t>(stamp.time().seconds()),
                       static_cast<std::uint32_t>(stamp.time().microseconds()),
                       static_cast<std::uint32_t>(stamp.date().julian_day())};
  return r;
}

std::string ScratchFile() {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/kx_cereal_record_bench_" + std::to_string(getpid());
}

void BM_PathRecordCerealEncode(benchmark::State& state) {
  const std::string path = ScratchFile();
  const PlainRecord record = SampleRecord(state.range(0) != 0);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    cereal::BinaryOutputArchive archive(file);
    int n = 0;
    for (auto _ : state) {
      archive(record);
      if (++n == kRecordsPerPass) {
        file.seekp(0);
        n = 0;
      }
    }
    if (!file) state.SkipWithError("the file failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathRecordCerealEncode)->ArgName("utc")->Arg(0)->Arg(1);

void BM_PathRecordCerealDecode(benchmark::State& state) {
  const std::string path = ScratchFile();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    cereal::BinaryOutputArchive archive(file);
    const PlainRecord record = SampleRecord(state.range(0) != 0);
    for (int i = 0; i < kRecordsPerPass; ++i) archive(record);
  }
  {
    std::ifstream file(path, std::ios::binary);
    cereal::BinaryInputArchive archive(file);
    PlainRecord record;
    os_time_and_date stamp;
    int n = 0;
    for (auto _ : state) {
      archive(record);
      const PlainStamp& s = record.stamp;
      const os_time time(s.hours, s.minutes, s.seconds, s.microseconds);
      const os_date date(static_cast<long>(s.julian_day));
      stamp = s.utc ? os_time_and_date(time, date, os_time_zone::greenwich()) : os_time_and_date(time, date);
      benchmark::DoNotOptimize(stamp);
      if (++n == kRecordsPerPass) {
        file.seekg(0);
        n = 0;
      }
    }
    if (!file || record.pairs.size() != 2) state.SkipWithError("the read failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathRecordCerealDecode)->ArgName("utc")->Arg(0)->Arg(1);

}  // namespace
