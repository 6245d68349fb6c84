// The rate a bandwidth collar lets through against the configured rate, over ten seconds of
// wall time. A writer pushes 64 KiB raw runs through a limited connectable stream into a
// medium that drops them; the tick source pulses every range(0) microseconds and each tick
// refills the bucket to range(1) bytes. Counters: configured and achieved bytes per second and
// their ratio (1.0 is exact; the bucket starts full, which adds one capacity over the run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "stream/connectable_object_stream.h"
#include "stream/no_medium_adapter.h"
#include "stream/tick_source.h"
#include "toolkit/os_event_semaphore.h"

namespace {

constexpr std::chrono::seconds kRunTime{10};
constexpr unsigned int kPiece = 64 * 1024;

class CountingMedium : public CNoMediumAdapter {
 public:
  void RawWrite(const void*, unsigned int length) override { written_ += length; }
  bool Ok() override { return true; }
  bool Good() override { return true; }
  std::uint64_t written() const { return written_; }

 private:
  std::uint64_t written_ = 0;
};

void BM_CollarRate(benchmark::State& state) {
  const std::chrono::microseconds period(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  const double configured = capacity * 1e6 / static_cast<double>(period.count());
  std::vector<unsigned char> data(kPiece);
  double achieved = 0;
  for (auto _ : state) {
    os_event_semaphore tick;
    CTickSource source(tick, period);  // outlives the stream, whose collar waits for a tick
    auto* medium = new CountingMedium;
    CConnectableObjectStream s(medium, 0);
    s.SetBandwidthLimit(capacity, 1, tick);
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    while (now - start < kRunTime) {
      s.TopAdapter()->RawWrite(data.data(), kPiece);
      now = std::chrono::steady_clock::now();
    }
    achieved = medium->written() / std::chrono::duration<double>(now - start).count();
  }
  state.counters["configured_Bps"] = configured;
  state.counters["achieved_Bps"] = achieved;
  state.counters["ratio"] = achieved / configured;
}
BENCHMARK(BM_CollarRate)
    ->Args({10000, 10000})  // 1 MB/s in 10 ms ticks
    ->Args({1000, 1000})    // 1 MB/s in 1 ms ticks
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
