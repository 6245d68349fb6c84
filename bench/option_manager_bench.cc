// Load and Save of the whole option set (66 registry values) on a warm store: the key exists
// and every value is already stored, so Load reads 66 values and Save overwrites 66. Run it
// with KESTRIX_PREFIX pointing at a scratch directory: Save writes the option set it loaded.
#include <benchmark/benchmark.h>

#include "config/option_manager.h"

static void BM_OptionSetLoad(benchmark::State& state) {
  COptionManager* options = COptionManager::Get();  // first start writes the set if needed
  for (auto _ : state) options->Load();
  state.SetItemsProcessed(state.iterations());
  COptionManager::Destroy();
}
BENCHMARK(BM_OptionSetLoad);

static void BM_OptionSetSave(benchmark::State& state) {
  COptionManager* options = COptionManager::Get();
  for (auto _ : state) options->Save();
  state.SetItemsProcessed(state.iterations());
  COptionManager::Destroy();
}
BENCHMARK(BM_OptionSetSave);
