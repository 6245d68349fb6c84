// The netlink reads behind the network devices and kxnet sync: a dump of every interface with
// its IPv4 addresses (kxnet sync), and the lookup of one interface by name (each open of an
// adapter device, and each hardware-address query). Reads only; changes nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/net/host_interfaces.h"

static void BM_ListHostInterfaces(benchmark::State& state) {
  std::vector<HostInterface> interfaces;
  for (auto _ : state) {
    if (!ListHostInterfaces(&interfaces)) {
      state.SkipWithError("cannot read the host's interfaces");
      return;
    }
    benchmark::DoNotOptimize(interfaces.data());
  }
  state.counters["interfaces"] = static_cast<double>(interfaces.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListHostInterfaces);

static void BM_FindHostInterfaceByName(benchmark::State& state) {
  HostInterface found;
  const std::string name = "lo";
  for (auto _ : state) {
    if (!FindHostInterface(name, &found)) {
      state.SkipWithError("no loopback interface");
      return;
    }
    benchmark::DoNotOptimize(found.index);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindHostInterfaceByName);
