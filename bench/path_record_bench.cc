// Encoding and decoding one path record of the schedule file through a file object stream with
// the byte-order adapter: the path text, a path transformation with two pairs, the widened
// 32-bit value, two 16-bit values and a time stamp. The file lives in /dev/shm when it can, so
// the figure is the library's cost per record rather than the disk's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "stream/file_object_stream.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_zone.h"
#include "types/xform_path.h"

namespace {

// Records per pass over the file before it is rewound.
constexpr int kRecordsPerPass = 4096;

struct PathRecord {
  std::string path;
  CXFormPath xform{true};
  unsigned int widened = 0;
  unsigned short first = 0;
  unsigned short second = 0;
  os_time_and_date stamp;
};

// The time stamp in the toolkit's default zone (as most stored stamps are) or in UTC.
PathRecord SampleRecord(bool utc) {
  PathRecord r;
  r.path = "C:/Projects/Kestrix/reports/2024/quarterly-summary.xlsx";
  r.xform = CXFormPath(CQORAddress("10.20.30.40", "255.255.255.0", 0),
                       CXFormPath::PathPairList{{"C:/Projects/", "\\\\backup01\\mirror\\Projects\\"},
                                                {"D:/Shared/Data/", "E:/Replica/Data/"}},
                       true);
  r.widened = 0xBEEF;
  r.first = 3;
  r.second = 17;
  r.stamp = utc ? os_time_and_date(os_time(13, 5, 9, 250), os_date(3, 14, 2024),
                                   os_time_zone::greenwich())
                : os_time_and_date(os_time(13, 5, 9, 250), os_date(3, 14, 2024));
  return r;
}

void Write(CObjectStream& s, const PathRecord& r) {
  s << r.path << r.xform << r.widened << r.first << r.second << r.stamp;
}

void Read(CObjectStream& s, PathRecord& r) {
  s >> r.path >> r.xform >> r.widened >> r.first >> r.second >> r.stamp;
}

std::string ScratchFile() {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/kx_path_record_bench_" + std::to_string(getpid());
}

void BM_PathRecordEncode(benchmark::State& state) {
  const std::string path = ScratchFile();
  const PathRecord record = SampleRecord(state.range(0) != 0);
  {
    CFileObjectStream stream(
        new std::fstream(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc));
    int n = 0;
    for (auto _ : state) {
      Write(stream, record);
      if (++n == kRecordsPerPass) {
        stream.Reset();
        n = 0;
      }
    }
    if (!stream.Ok()) state.SkipWithError("the stream failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathRecordEncode)->ArgName("utc")->Arg(0)->Arg(1);

void BM_PathRecordDecode(benchmark::State& state) {
  const std::string path = ScratchFile();
  {
    CFileObjectStream out(
        new std::fstream(path, std::ios::out | std::ios::binary | std::ios::trunc));
    const PathRecord record = SampleRecord(state.range(0) != 0);
    for (int i = 0; i < kRecordsPerPass; ++i) Write(out, record);
  }
  {
    CFileObjectStream stream(new std::fstream(path, std::ios::in | std::ios::binary));
    PathRecord record;
    int n = 0;
    for (auto _ : state) {
      Read(stream, record);
      if (++n == kRecordsPerPass) {
        stream.Reset();
        n = 0;
      }
    }
    if (!stream.Ok() || record.xform.Pairs().size() != 2) state.SkipWithError("the read failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathRecordDecode)->ArgName("utc")->Arg(0)->Arg(1);

}  // namespace
