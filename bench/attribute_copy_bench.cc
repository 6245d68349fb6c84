// The NT metadata of one small file read (m_GetFromFile) and applied to another
// (m_SetToFile), over a tree of files: KX_BENCH_SRC and KX_BENCH_DST name two directories
// holding the same file names (scripts/bench-attrs makes 10,000 of them and compares with
// cp -a --preserve=all); without them the benchmark makes 1,000 files of its own. Run it with
// KESTRIX_PREFIX pointing at a scratch directory.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fs/attribute.h"
#include "fs/attribute_factory.h"

namespace {

struct Tree {
  std::string src, dst;
  std::vector<std::string> names;
};

Tree MakeTree() {
  Tree t;
  const char* src = std::getenv("KX_BENCH_SRC");
  const char* dst = std::getenv("KX_BENCH_DST");
  if (src != nullptr && dst != nullptr) {
    t.src = src;
    t.dst = dst;
  } else {
    char templ[] = "/tmp/kx-attr-bench.XXXXXX";
    const std::string base = mkdtemp(templ) != nullptr ? templ : "/tmp";
    t.src = base + "/src";
    t.dst = base + "/dst";
    std::system(("mkdir -p " + t.src + " " + t.dst).c_str());
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& d : {t.src, t.dst}) {
        FILE* f = std::fopen((d + "/f" + std::to_string(i)).c_str(), "w");
        if (f != nullptr) {
          std::fputs("small file", f);
          std::fclose(f);
        }
      }
    }
  }
  if (DIR* dir = opendir(t.src.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') t.names.push_back(e->d_name);
    }
    closedir(dir);
  }
  return t;
}

}  // namespace

static void BM_AttributeCopyPerFile(benchmark::State& state) {
  static const Tree tree = MakeTree();
  size_t i = 0;
  int failures = 0;
  for (auto _ : state) {
    const std::string& name = tree.names[i++ % tree.names.size()];
    std::unique_ptr<CAttribute> record(
        CQORAttributeFactory::m_GetFromFile((tree.src + "/" + name).c_str(), false, true));
    if (CQORAttributeFactory::m_SetToFile((tree.dst + "/" + name).c_str(), *record, false) != 0) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["files"] = static_cast<double>(tree.names.size());
  state.counters["failures"] = failures;
}
BENCHMARK(BM_AttributeCopyPerFile);
