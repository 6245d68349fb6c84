// The .reg reader over an export-sized file: 10,000 values, a third of them dwords, strings and
// hex lists wrapped over continuation lines as regedit writes them.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/registry/registry_file.h"

namespace {

std::string SampleFile() {
  std::string text = "REGEDIT4\n\n";
  for (int key = 0; key < 100; ++key) {
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KxBench\\key" + std::to_string(key) + "]\n";
    for (int i = 0; i < 100; ++i) {
      const std::string name = "\"value" + std::to_string(i) + "\"=";
      if (i % 3 == 0) {
        text += name + "dword:0000" + std::to_string(1000 + i) + "\n";
      } else if (i % 3 == 1) {
        text += name + "\"some text of a typical length, " + std::to_string(i) + "\" ; a comment\n";
      } else {
        text += name + "hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n"
                       "  18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n";
      }
    }
    text += "\n";
  }
  return text;
}

}  // namespace

static void BM_ParseRegFile10000Values(benchmark::State& state) {
  const std::string text = SampleFile();
  for (auto _ : state) {
    RegFileContent content;
    std::string error;
    benchmark::DoNotOptimize(ParseRegFile(text, &content, &error));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ParseRegFile10000Values);
