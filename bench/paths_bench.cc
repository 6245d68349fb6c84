// Cost of the path mapping that every file operation of the platform layer goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/files/paths.h"

static void BM_ResolveDrivePath(benchmark::State& state) {
  std::string host;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResolvePath("c:\\temp\\..\\temp\\sched0001", &host));
  }
}
BENCHMARK(BM_ResolveDrivePath);

static void BM_ResolveHostPath(benchmark::State& state) {
  std::string host;
  for (auto _ : state) benchmark::DoNotOptimize(ResolvePath("/srv/kx/schedule.sts", &host));
}
BENCHMARK(BM_ResolveHostPath);

static void BM_GetFullPathNameHost(benchmark::State& state) {
  char buf[512];
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetFullPathNameA("/srv/kx/schedule.sts", sizeof buf, buf, nullptr));
  }
}
BENCHMARK(BM_GetFullPathNameHost);
