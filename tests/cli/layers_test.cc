// scripts/layers on small source trees made for each case, and on the repository itself.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string LayersScript() { return std::string(KX_SOURCE_DIR) + "/scripts/layers"; }

struct Tree {
  const char* name;
  // (file, one include per line)
  std::vector<std::pair<std::string, std::string>> files;
  int status;
  std::vector<std::string> in_out;  // lines expected on standard output
  std::vector<std::string> in_err;  // texts expected on standard error
};

void Make(const std::string& root, const Tree& tree) {
  for (const auto& [file, includes] : tree.files) {
    const fs::path path = fs::path(root) / file;
    fs::create_directories(path.parent_path());
    std::string text;
    std::size_t start = 0;
    while (start < includes.size()) {
      std::size_t end = includes.find(' ', start);
      if (end == std::string::npos) end = includes.size();
      if (end > start) text += "#include \"" + includes.substr(start, end - start) + "\"\n";
      start = end + 1;
    }
    kxtest::WriteFile(path.string(), text + "int x;\n");
  }
}

TEST(Layers, FindsCirclesThroughAnyNumberOfFolders) {
  const Tree trees[] = {
      {"a line of folders",
       {{"a/a.cc", "b/b.h c/c.h a/own.h"}, {"b/b.h", "c/c.h"}, {"c/c.h", ""}},
       0,
       {"a -> b (1 include)", "a -> c (1 include)", "b -> c (1 include)"},
       {}},
      {"two folders using each other",
       {{"a/a.cc", "b/b.h"}, {"b/sub/b.cc", "a/a.h"}},
       1,
       {},
       {"cycle: a -> b -> a", "b/sub/b.cc:1 includes \"a/a.h\""}},
      {"a circle of four, beside a line",
       {{"w/w.h", "x/x.h"}, {"x/x.h", "y/y.h z/z.h"}, {"y/y.h", "q/q.h"}, {"q/q.h", "w/w.h"},
        {"z/z.h", ""}},
       1,
       {"x -> z (1 include)"},
       {"cycle: q -> w -> x -> y -> q"}},
      {"a library folder using a top folder",
       {{"a/a.cc", "tools/kx/t.h"}, {"tools/kx/t.cc", "a/a.h"}, {"tests/a/t.cc", "a/a.h tools/kx/t.h"}},
       1,
       {},
       {"a uses tools, which is above every library folder"}},
      {"top folders and main files may use everything, build and hidden folders are not sources",
       {{"a/a.cc", ""}, {"tests/a/t.cc", "a/a.h fuzz/f.h"}, {"fuzz/f.cc", "tests/a/t.h"},
        {"a/kxa_main.cc", "tools/kx/t.h"}, {"tools/kx/t.h", ""},
        {"build-asan/x.cc", "a/a.h"}, {"a/x.cc", "build-asan/x.h .git/y.h"}, {".git/y.cc", "a/a.h"}},
       0,
       {},
       {}},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    kxtest::TempDir dir;
    Make(dir.Path(), tree);
    kxtest::RunResult r = kxtest::Run(LayersScript(), {dir.Path()});
    EXPECT_EQ(r.status, tree.status) << r.out << r.err;
    for (const std::string& line : tree.in_out) {
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << " in\n" << r.out;
    }
    for (const std::string& text : tree.in_err) {
      EXPECT_NE(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
    }
    if (tree.status == 0) { EXPECT_EQ(r.err, ""); }
    // Edges of top folders are never listed: they may use anything.
    EXPECT_EQ(r.out.find("tests ->"), std::string::npos);
  }
}

TEST(Layers, UsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--frobnicate"}, {"one", "two"}, {"/nonexistent/tree"}}) {
    kxtest::RunResult r = kxtest::Run(LayersScript(), args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("layers: "), std::string::npos) << r.err;
  }
  kxtest::RunResult help = kxtest::Run(LayersScript(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: scripts/layers"), std::string::npos);
}

TEST(Layers, TheRepositoryHasNoCircle) {
  kxtest::RunResult r = kxtest::Run(LayersScript(), {"-q", KX_SOURCE_DIR});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
