// One value set (one committed transaction) and one value read through the Reg* calls, and a
// 200-value key enumerated. Run it with KESTRIX_PREFIX pointing at a scratch directory: it
// writes under HKLM\SOFTWARE\KxBench.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry/registry.h"

namespace {

HKEY BenchKey() {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KxBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

}  // namespace

static void BM_RegSetValue(benchmark::State& state) {
  HKEY key = BenchKey();
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  state.SetItemsProcessed(state.iterations());
  RegCloseKey(key);
}
BENCHMARK(BM_RegSetValue);

static void BM_RegQueryValue(benchmark::State& state) {
  HKEY key = BenchKey();
  DWORD v = 1;
  RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  for (auto _ : state) {
    DWORD size = sizeof v;
    benchmark::DoNotOptimize(RegQueryValueExA(key, "Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  }
  state.SetItemsProcessed(state.iterations());
  RegCloseKey(key);
}
BENCHMARK(BM_RegQueryValue);

static void BM_RegEnumValues200(benchmark::State& state) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KxBench\\Many", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  for (DWORD i = 0; i < 200; ++i) {
    std::string name = "v" + std::to_string(i);
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
  }
  for (auto _ : state) {
    char name[32];
    for (DWORD i = 0;; ++i) {
      DWORD size = sizeof name;
      if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
  RegCloseKey(key);
}
BENCHMARK(BM_RegEnumValues200);
