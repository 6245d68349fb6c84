// A million unsigned ints written and read through a file object stream with the byte-order
// adapter, beside the same bytes written and read by a plain buffered loop over the standard
// file streams. Items per second are unsigned ints.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net/winsock.h"
#include "stream/file_object_stream.h"

namespace {

constexpr unsigned int kValues = 1000000;

std::string BenchFile(const char* name) {
  return (std::filesystem::temp_directory_path() /
          ("kx_stream_bench_" + std::string(name) + "_" + std::to_string(getpid())))
      .string();
}

void WriteThroughStream(const std::string& path) {
  CFileObjectStream s(new std::fstream(path, std::ios::out | std::ios::binary | std::ios::trunc),
                      kChainByteOrder);
  for (unsigned int i = 0; i < kValues; ++i) s << i;
}

void WritePlain(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (unsigned int i = 0; i < kValues; ++i) {
    const unsigned int wire = htonl(i);
    out.write(reinterpret_cast<const char*>(&wire), sizeof wire);
  }
}

void BM_ObjectStreamWrite(benchmark::State& state) {
  const std::string path = BenchFile("write");
  for (auto _ : state) WriteThroughStream(path);
  state.SetItemsProcessed(state.iterations() * kValues);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ObjectStreamWrite)->Unit(benchmark::kMillisecond);

void BM_PlainLoopWrite(benchmark::State& state) {
  const std::string path = BenchFile("plain_write");
  for (auto _ : state) WritePlain(path);
  state.SetItemsProcessed(state.iterations() * kValues);
  std::filesystem::remove(path);
}
BENCHMARK(BM_PlainLoopWrite)->Unit(benchmark::kMillisecond);

void BM_ObjectStreamRead(benchmark::State& state) {
  const std::string path = BenchFile("read");
  WritePlain(path);
  for (auto _ : state) {
    CFileObjectStream s(new std::fstream(path, std::ios::in | std::ios::binary), kChainByteOrder);
    unsigned int value = 0;
    unsigned long long sum = 0;
    for (unsigned int i = 0; i < kValues; ++i) {
      s >> value;
      sum += value;
    }
    if (!s.Ok()) state.SkipWithError("stream failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ObjectStreamRead)->Unit(benchmark::kMillisecond);

void BM_PlainLoopRead(benchmark::State& state) {
  const std::string path = BenchFile("plain_read");
  WritePlain(path);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    unsigned int wire = 0;
    unsigned long long sum = 0;
    for (unsigned int i = 0; i < kValues; ++i) {
      in.read(reinterpret_cast<char*>(&wire), sizeof wire);
      sum += ntohl(wire);
    }
    if (!in) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  std::filesystem::remove(path);
}
BENCHMARK(BM_PlainLoopRead)->Unit(benchmark::kMillisecond);

}  // namespace
