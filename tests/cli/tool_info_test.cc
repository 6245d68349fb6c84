// What every tool says about itself: --version names the tool and this build's version, --help
// prints a usage and exits 0; for kxconvert, asking either question converts nothing.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kestrix_version.h"
#include "tests/convert/schedule_bytes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// kxconvert and every tool built from a folder under tools/, so that a new tool is covered
// without a change here.
std::vector<std::string> AllTools() {
  std::vector<std::string> tools = {"kxconvert"};
  for (const auto& entry : fs::directory_iterator(fs::path(KX_SOURCE_DIR) / "tools")) {
    if (entry.is_directory()) tools.push_back(entry.path().filename().string());
  }
  return tools;
}

TEST(ToolInfoTest, EveryToolAnswersVersionAndHelp) {
  kxtest::TempDir dir;
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + dir.File("prefix")};
  for (const std::string& tool : AllTools()) {
    SCOPED_TRACE(tool);
    kxtest::RunResult version = kxtest::Run(kxtest::ProgramPath(tool), {"--version"}, env);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, tool + " (Kestrix for Linux) " + kKestrixVersion + "\n");
    EXPECT_EQ(version.err, "");

    kxtest::RunResult help = kxtest::Run(kxtest::ProgramPath(tool), {"--help"}, env);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(tool), std::string::npos) << help.out;
  }
  // Asking costs nothing: no prefix was made for the answers.
  EXPECT_FALSE(fs::exists(dir.File("prefix")));
}

// Where a help line's text starts: after its first gap of two spaces (an option's or a table
// row's name before it), else at its indentation.
std::size_t TextColumn(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  const std::size_t gap = line.find("  ", start);
  const std::size_t text = gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
  return text == std::string::npos ? start : text;
}

// The help of every tool laid out from an option table (all but kxreg, which keeps reg.exe's),
// and of each of its commands, fits 80 columns, and its paragraphs and entries are filled: no
// line that another line of the same text continues could have taken that line's first word.
TEST(ToolInfoTest, EveryTablesHelpFitsEightyColumnsAndIsFilled) {
  kxtest::TempDir dir;
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + dir.File("prefix")};
  for (const std::string& tool : AllTools()) {
    // kxreg answers --kx-table too, from its own table of switches; its help is reg.exe's.
    if (tool == "kxreg") continue;
    const kxtest::RunResult table = kxtest::Run(kxtest::ProgramPath(tool), {"--kx-table"}, env);
    if (table.status != 0) continue;
    std::vector<std::vector<std::string>> asks = {{"--help"}};
    std::istringstream rows(table.out);
    for (std::string row; std::getline(rows, row);) {
      if (row.rfind("command\t", 0) == 0 && row.find('\t', 8) > 8) asks.push_back({row.substr(8, row.find('\t', 8) - 8), "--help"});
    }
    for (const std::vector<std::string>& ask : asks) {
      SCOPED_TRACE(tool + " " + ask[0]);
      const kxtest::RunResult help = kxtest::Run(kxtest::ProgramPath(tool), ask, env);
      ASSERT_EQ(help.status, 0) << help.err;
      std::vector<std::string> lines;
      std::istringstream in(help.out);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      // The usage lines (up to the first empty one) are laid out by command, not filled.
      bool usage = true;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 79u) << lines[i];
        usage = usage && !lines[i].empty();
        if (usage || i + 1 == lines.size() || lines[i].empty() || lines[i + 1].empty() || lines[i].back() == ':') continue;
        const std::string& next = lines[i + 1];
        const std::size_t indent = next.find_first_not_of(' ');
        if (indent != TextColumn(lines[i])) continue;
        const std::size_t word = next.find(' ', indent);
        const std::size_t first_word = (word == std::string::npos ? next.size() : word) - indent;
        EXPECT_GT(lines[i].size() + 1 + first_word, 79u) << "room left on:\n" << lines[i] << "\n" << next;
      }
    }
  }
}

TEST(ToolInfoTest, KxconvertQuestionsLeaveTheScheduleFileAlone) {
  kxtest::TempDir dir;
  const std::string prefix = dir.File("prefix");
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix};
  // A prefix with a convertible schedule file at the default place.
  ASSERT_EQ(kxtest::Run(kxtest::ProgramPath("kxsched"), {"where"}, env).status, 0);
  const std::string schedule = prefix + "/drive_c/progra~1/kestrix/schedule.sts";
  fs::create_directories(fs::path(schedule).parent_path());
  const std::string old_bytes =
      kxtest::sched::Encode(kxtest::sched::Example(), kxtest::sched::Layout::kOld).data;
  kxtest::WriteFile(schedule, old_bytes);
  const auto written = fs::last_write_time(schedule);

  const std::vector<std::vector<std::string>> questions = {
      {"--help"}, {"-h"}, {"/?"}, {"--version"}, {"--verbose", "--help"}, {"-v", "-h"}, {"--version", "--help"}};
  for (const std::vector<std::string>& args : questions) {
    SCOPED_TRACE(args.back());
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), args, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(kxtest::ReadFile(schedule) == old_bytes) << "the schedule file was changed";
    EXPECT_EQ(fs::last_write_time(schedule), written);
    EXPECT_TRUE(fs::is_empty(prefix + "/drive_c/temp")) << "a temporary file was made";
  }

  // Any other argument is refused before anything is read: the usage on standard error,
  // status 1, the schedule file and the prefix's temporary directory as they were. --verbose
  // alone converts and says so.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--dry-run"}, {"--frobnicate", "-hh", "?"}, {"schedule.sts"}, {"-x"}, {"--verbose=yes"}, {"--", "extra"}}) {
    SCOPED_TRACE(args[0]);
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kxconvert: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(see kxconvert --help)\nUsage: kxconvert"), std::string::npos) << r.err;
    EXPECT_TRUE(kxtest::ReadFile(schedule) == old_bytes) << "the schedule file was changed";
    EXPECT_TRUE(fs::is_empty(prefix + "/drive_c/temp")) << "a temporary file was made";
  }
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxconvert"), {}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(kxtest::ReadFile(schedule) ==
              kxtest::sched::Encode(kxtest::sched::Example(), kxtest::sched::Layout::kNew).data);
}

}  // namespace
