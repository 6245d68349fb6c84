// The installed project as its users meet it. `cmake --install` of this build into a temporary
// DESTDIR, then: the example program built against the tree with find_package and with
// pkg-config, run, and its file compared with the same values written by the library in this
// process; the installed tools' --version; the manual pages rendered by groff and checked to
// name every switch of their tool's --help; the bash completion asked for commands and
// switches; and the install components together holding what the whole install holds.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kestrix_version.h"
#include "stream/file_object_stream.h"
#include "tests/install/install_support.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The prefix given to the install, inside DESTDIR: not /usr, so that nothing of the host can
// stand in for what was installed.
constexpr char kInstallPrefix[] = "/opt/kestrix-test";
constexpr char kExampleOutput[] = "schedule 20261221 (libkestrix ";

using kxtest::ExpectedTools;
using kxtest::HaveCommand;
using kxtest::NamesIn;
using kxtest::Quoted;
using kxtest::Shell;

// The switches a tool's --help names: long options (--layout) and reg.exe-style ones (/ve).
std::set<std::string> SwitchesOf(const std::string& help) {
  static const std::regex kSwitch(R"((?:^|[\s\[(|,])(--[a-z][a-z-]*|/[a-z]{1,2})(?=[\s\]|),=]|$))");
  std::set<std::string> switches;
  for (std::sregex_iterator it(help.begin(), help.end(), kSwitch), end; it != end; ++it) {
    switches.insert((*it)[1]);
  }
  return switches;
}

// A roff page's text with escaped hyphens and font changes taken out, for searching.
std::string PlainRoff(std::string page) {
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  return std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kxtest::TempDir;
    kxtest::RunResult r = kxtest::Run("/usr/bin/env", {"cmake", "--install", KX_BINARY_DIR, "--prefix", kInstallPrefix},
                                      {"DESTDIR=" + dir_->File("root")});
    if (r.status != 0) install_error_ = new std::string("cmake --install failed: " + r.out + r.err);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete install_error_;
    dir_ = nullptr;
    install_error_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(install_error_, nullptr) << *install_error_; }

  // A path inside the installed tree, e.g. Installed("bin/kxsched").
  static std::string Installed(const std::string& relative) {
    return dir_->File("root") + kInstallPrefix + "/" + relative;
  }
  static std::string Scratch(const std::string& name) { return dir_->File(name); }

  // Runs the example program and checks what it prints and the file it writes.
  void ExpectExampleRuns(const std::string& program, const std::vector<std::string>& env = {}) {
    const std::string file = Scratch(fs::path(program).filename().string() + ".kxs");
    kxtest::RunResult r = kxtest::Run(program, {file}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string(kExampleOutput) + kKestrixVersion + ")\n");
    // The installed library writes what the library of this build writes.
    const std::string expected_file = Scratch("expected.kxs");
    {
      CFileObjectStream out(new std::fstream(expected_file, std::ios::out | std::ios::binary | std::ios::trunc));
      out << std::string("schedule") << 20261221u;
    }
    EXPECT_EQ(kxtest::Hex(kxtest::ReadFile(file)), kxtest::Hex(kxtest::ReadFile(expected_file)));
  }

  static std::string SanitizerFlags() { return KX_SANITIZER_FLAGS; }

  static kxtest::TempDir* dir_;
  static std::string* install_error_;
};

kxtest::TempDir* InstallTest::dir_ = nullptr;
std::string* InstallTest::install_error_ = nullptr;

// Whether a program links libkestrix.so (by its SONAME).
bool LinksSharedLibrary(const std::string& program) {
  kxtest::RunResult needed = Shell("readelf -d " + Quoted(program));
  EXPECT_EQ(needed.status, 0) << needed.err;
  return needed.out.find("[libkestrix.so." + std::to_string(kKestrixVersionMajor) + "]") != std::string::npos;
}

TEST_F(InstallTest, ExampleBuildsWithFindPackage) {
  // The example as it is (kestrix::kestrix, the shared library), and again with the static one.
  struct Case {
    const char* target;
    bool shared;
  } cases[] = {{"kestrix::kestrix", true}, {"kestrix::kestrix_static", false}};
  const fs::path example = fs::path(KX_SOURCE_DIR) / "examples/stream_value";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string source = Scratch(std::string("source-") + (c.shared ? "shared" : "static"));
    fs::create_directories(source);
    fs::copy_file(example / "main.cc", source + "/main.cc");
    kxtest::WriteFile(source + "/CMakeLists.txt",
                      std::regex_replace(kxtest::ReadFile(example / "CMakeLists.txt"),
                                         std::regex(R"(kestrix::kestrix\b)"), c.target));
    const std::string build = source + "/build";
    kxtest::RunResult configure = kxtest::Run(
        "/usr/bin/env", {"cmake", "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + Installed(""),
                         "-DCMAKE_CXX_FLAGS=" + SanitizerFlags()});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    kxtest::RunResult compile = kxtest::Run("/usr/bin/env", {"cmake", "--build", build});
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
    ExpectExampleRuns(build + "/stream_value");
    EXPECT_EQ(LinksSharedLibrary(build + "/stream_value"), c.shared);
  }
}

TEST_F(InstallTest, ExampleBuildsWithPkgConfig) {
  if (!HaveCommand("pkg-config")) GTEST_SKIP() << "pkg-config is not installed";
  const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + Installed("lib/pkgconfig")};
  kxtest::RunResult version = Shell("pkg-config --modversion kestrix kestrix-static", env);
  ASSERT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string(kKestrixVersion) + "\n" + kKestrixVersion + "\n");

  // kestrix: the shared library; kestrix-static: libkestrix.a and what it needs.
  struct Case {
    const char* name;
    std::string link;
    bool shared;
  } cases[] = {
      {"stream_value_pc", "$(pkg-config --cflags --libs kestrix)", true},
      {"stream_value_pc_static", "$(pkg-config --cflags --libs kestrix-static)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = Scratch(c.name);
    kxtest::RunResult compile = Shell("g++ -std=c++20 " + SanitizerFlags() + " " +
                                          Quoted(std::string(KX_SOURCE_DIR) + "/examples/stream_value/main.cc") + " -o " +
                                          Quoted(program) + " " + c.link,
                                      env);
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
    ExpectExampleRuns(program, c.shared ? std::vector<std::string>{"LD_LIBRARY_PATH=" + Installed("lib")}
                                        : std::vector<std::string>{});
    EXPECT_EQ(LinksSharedLibrary(program), c.shared);
  }
}

TEST_F(InstallTest, InstalledToolsAreTheToolsAndAnswerVersion) {
  EXPECT_EQ(NamesIn(Installed("bin")), ExpectedTools()) << "tests, helpers or benchmarks were installed, or a tool is missing";
  for (const std::string& tool : ExpectedTools()) {
    SCOPED_TRACE(tool);
    kxtest::RunResult r = kxtest::Run(Installed("bin/" + tool), {"--version"}, {"KESTRIX_PREFIX=" + Scratch("prefix")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, tool + " (Kestrix for Linux) " + kKestrixVersion + "\n");
    // It runs on the installed shared library, found relative to the program.
    EXPECT_TRUE(LinksSharedLibrary(Installed("bin/" + tool)));
    const std::string soname = "libkestrix.so." + std::to_string(kKestrixVersionMajor);
    std::smatch found;
    const std::string ldd = Shell("ldd " + Quoted(Installed("bin/" + tool))).out;
    ASSERT_TRUE(std::regex_search(ldd, found, std::regex(soname + R"( => (\S+))"))) << ldd;
    EXPECT_EQ(fs::weakly_canonical(found[1].str()), fs::weakly_canonical(Installed("lib/" + soname))) << ldd;
  }
  // Nothing of the tests is installed anywhere.
  for (const auto& entry : fs::recursive_directory_iterator(Installed(""))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("tests_") == std::string::npos && name.find("_child") == std::string::npos &&
                name.find("kx_bench") == std::string::npos && name.find("testsupport") == std::string::npos)
        << entry.path();
  }
}

TEST_F(InstallTest, EveryToolHasAManualPageThatRendersAndNamesItsSwitches) {
  if (!HaveCommand("groff")) GTEST_SKIP() << "groff is not installed";
  const fs::path man1 = Installed("share/man/man1");
  for (const std::string& tool : ExpectedTools()) EXPECT_TRUE(fs::exists(man1 / (tool + ".1"))) << "no page for " << tool;

  for (const auto& entry : fs::recursive_directory_iterator(Installed("share/man"))) {
    if (!entry.is_regular_file()) continue;
    const std::string page = entry.path().string();
    SCOPED_TRACE(page);
    kxtest::RunResult render = Shell("groff -man -ww -z " + Quoted(page));
    EXPECT_EQ(render.status, 0);
    EXPECT_EQ(render.err, "") << "groff warns";

    const std::string tool = entry.path().stem().string();
    if (!ExpectedTools().contains(tool)) continue;
    const std::string text = PlainRoff(kxtest::ReadFile(page));
    kxtest::RunResult help = kxtest::Run(Installed("bin/" + tool), {"--help"}, {"KESTRIX_PREFIX=" + Scratch("prefix")});
    ASSERT_EQ(help.status, 0);
    for (const std::string& name : SwitchesOf(help.out)) EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)\\.TH [^\n]*" + std::string(kKestrixVersion))))
        << "the .TH line should name the version: write @PROJECT_VERSION@ there";
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS", ".SH FILES", ".SH EXAMPLES"}) {
      EXPECT_NE(text.find(section), std::string::npos) << section;
    }
  }
}

TEST_F(InstallTest, CompletionOffersEachCommandsSwitches) {
  if (!HaveCommand("bash")) GTEST_SKIP() << "bash is not installed";
  struct Case {
    const char* tool;
    std::vector<std::string> words;  // after the tool's name; the last is being completed
    std::string offered;             // COMPREPLY, sorted, space-separated
  } cases[] = {
      {"kxsched", {"sa"}, "sample"},
      {"kxsched", {"c"}, "check convert"},
      {"kxsched", {"dump", "--la"}, "--layout"},
      {"kxsched", {"sample", "--q"}, "--quiet"},
      {"kxreg", {"e"}, "export"},
      {"kxreg", {"query", "HKLM", "-v"}, "-v -ve"},  // /va is delete's
      {"kxlog", {"w"}, "write"},
      {"kxconvert", {"--v"}, "--verbose --version"},
      {"kxsched", {"dump", "fi"}, ""},  // no command or switch: left to file names
  };
  for (const Case& c : cases) {
    std::string words = Quoted(Installed("bin/") + c.tool);
    for (const std::string& w : c.words) words += " " + Quoted(w);
    kxtest::RunResult r = kxtest::Run(
        "/usr/bin/env",
        {"bash", "-c",
         ". " + Quoted(Installed("share/bash-completion/completions/") + c.tool) + "; COMP_WORDS=(" + words +
             "); COMP_CWORD=" + std::to_string(c.words.size()) +
             "; _kestrix_tool; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '"},
        {"KESTRIX_PREFIX=" + Scratch("prefix")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.offered + "\n") << c.tool << " " << c.words.back();
  }
  // The one script, installed under each tool's name, registers itself for that tool.
  for (const std::string& tool : ExpectedTools()) {
    kxtest::RunResult r = kxtest::Run(
        "/usr/bin/env",
        {"bash", "-c", ". " + Quoted(Installed("share/bash-completion/completions/") + tool) + "; complete -p " + tool});
    EXPECT_EQ(r.status, 0) << "no completion registered for " << tool;
  }
}

TEST_F(InstallTest, ComponentsTogetherHoldTheWholeInstallEachFileOnce) {
  // The Debian packages are made one component each: a file installed without a component
  // would be in none of them.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"runtime", {R"(lib/libkestrix\.so\.[0-9.]+)"}},
      {"development",
       {R"(include/kestrix/.*\.h)", R"(lib/libkestrix\.(a|so))", R"(lib/cmake/kestrix/.*\.cmake)",
        R"(lib/pkgconfig/kestrix(-static)?\.pc)"}},
      {"tools",
       {"bin/kx[a-z]+", "share/man/man1/kx[a-z]+\\.1", "share/bash-completion/completions/kx[a-z]+",
        "lib/systemd/(system|user)/kestrix-log\\.service"}},
  };
  std::map<std::string, std::string> owner;
  for (const auto& [component, patterns] : expected) {
    SCOPED_TRACE(component);
    const std::string root = Scratch("component-" + component);
    kxtest::RunResult r = kxtest::Run("/usr/bin/env", {"cmake", "--install", KX_BINARY_DIR, "--prefix", kInstallPrefix,
                                                        "--component", component},
                                      {"DESTDIR=" + root});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::set<std::string> files = kxtest::FilesBelow(root + kInstallPrefix);
    EXPECT_FALSE(files.empty());
    for (const std::string& file : files) {
      EXPECT_TRUE(std::ranges::any_of(patterns, [&](const std::string& p) { return std::regex_match(file, std::regex(p)); }))
          << file << " is out of place";
      auto [it, added] = owner.emplace(file, component);
      EXPECT_TRUE(added) << file << " is in " << it->second << " too";
    }
  }
  const std::set<std::string> whole = kxtest::FilesBelow(Installed(""));
  for (const std::string& file : whole) EXPECT_TRUE(owner.contains(file)) << file << " is in no component";
  for (const auto& [file, component] : owner) EXPECT_TRUE(whole.contains(file)) << file << " is only in " << component;
}

}  // namespace
