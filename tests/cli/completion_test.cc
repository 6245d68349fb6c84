// The bash completion against each tool's option table: for every command of every tool that
// has a table, the real completion script (run by bash, as a shell runs it on Tab) offers
// exactly the options of that command, each of them is one the tool accepts and its help shows,
// and nothing else is; commands, option values, kxopt's option names and kxnet's interface names
// complete too.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "tests/support/test_support.h"

namespace {

// The tools whose command line comes from an option table (tools/tool_options.h). kxreg keeps
// reg.exe's syntax and a table of its own, tested on its own below.
const std::vector<std::string>& ToolsWithTables() {
  static const std::vector<std::string> tools = {"kxconvert", "kxsched", "kxlog", "kxopt", "kxattr", "kxnet", "kxstats"};
  return tools;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

struct TableOption {
  std::string long_name;  // "--layout"
  std::string letter;     // "-q" or empty
  std::string value;      // "old|new" or empty
};

struct TableCommand {
  std::string name;
  std::vector<TableOption> options;
};

// The table as the tool gives it (TOOL --kx-table).
std::vector<TableCommand> TableOf(const std::string& tool) {
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath(tool), {"--kx-table"});
  EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
  std::vector<TableCommand> commands;
  for (const std::string& line : Lines(r.out)) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "command") {
      commands.push_back({f.at(1), {}});
    } else if (f[0] == "option") {
      EXPECT_FALSE(commands.empty());
      EXPECT_EQ(f.at(1), commands.back().name);
      commands.back().options.push_back({f.at(2), f.at(3), f.at(4)});
    }
  }
  EXPECT_FALSE(commands.empty()) << tool;
  return commands;
}

// What the completion script offers after TOOL and `words` (the last being completed).
std::set<std::string> Complete(const std::string& tool, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"-c",
                                   ". \"$KX_COMPLETION\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                   "_kestrix_tool; printf '%s\\n' \"${COMPREPLY[@]}\"",
                                   "bash", kxtest::ProgramPath(tool)};
  args.insert(args.end(), words.begin(), words.end());
  kxtest::RunResult r =
      kxtest::Run("/bin/bash", args, {std::string("KX_COMPLETION=") + KX_SOURCE_DIR + "/completion/kestrix.bash"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> offered;
  for (const std::string& line : Lines(r.out)) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

std::vector<std::string> Before(const TableCommand& command, std::vector<std::string> words) {
  if (!command.name.empty()) words.insert(words.begin(), command.name);
  return words;
}

TEST(CompletionTest, EachCommandOffersExactlyTheOptionsItsTableHas) {
  for (const std::string& tool : ToolsWithTables()) {
    for (const TableCommand& command : TableOf(tool)) {
      SCOPED_TRACE(tool + " " + command.name);
      std::set<std::string> expected, expected_long;
      for (const TableOption& o : command.options) {
        expected.insert(o.long_name);
        expected_long.insert(o.long_name);
        if (!o.letter.empty()) expected.insert(o.letter);
      }
      EXPECT_EQ(Complete(tool, Before(command, {"-"})), expected);
      EXPECT_EQ(Complete(tool, Before(command, {"--"})), expected_long);

      // Each is an option the command takes (its help follows it and ends the run with 0) and
      // that its help shows; one the table lacks is refused in one line.
      kxtest::TempDir dir;
      const std::vector<std::string> env = {"KESTRIX_PREFIX=" + dir.File("prefix")};
      kxtest::RunResult help = kxtest::Run(kxtest::ProgramPath(tool), Before(command, {"--help"}), env);
      ASSERT_EQ(help.status, 0) << help.err;
      for (const TableOption& o : command.options) {
        EXPECT_NE(help.out.find(o.long_name), std::string::npos) << o.long_name << " not in the help";
        const std::string given = o.value.empty() ? o.long_name : o.long_name + "=x";
        kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath(tool), Before(command, {given, "--help"}), env);
        EXPECT_EQ(r.status, 0) << given << ": " << r.err;
        if (o.long_name == "--version") {
          EXPECT_EQ(r.out.rfind(tool + " (Kestrix for Linux) ", 0), 0u) << r.out;
        } else {
          EXPECT_EQ(r.out, help.out) << given;
        }
      }
      kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath(tool), Before(command, {"--no-such-option"}), env);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.err.rfind(tool + ": unknown option --no-such-option", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(CompletionTest, CommandsComeFromTheTable) {
  for (const std::string& tool : ToolsWithTables()) {
    SCOPED_TRACE(tool);
    std::set<std::string> expected;
    for (const TableCommand& command : TableOf(tool)) {
      if (!command.name.empty()) expected.insert(command.name);
    }
    EXPECT_EQ(Complete(tool, {""}), expected);
  }
}

TEST(CompletionTest, OptionsOfOtherCommandsAreNotOffered) {
  struct Case {
    std::string tool;
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
      // The two that the completion once offered wrongly.
      {"kxconvert", {"--c"}, {}},
      {"kxsched", {"dump", "--e"}, {}},
      {"kxsched", {"sample", "--e"}, {"--entries"}},
      {"kxsched", {"where", "--c"}, {"--clean"}},
      {"kxlog", {"write", "-"}, {"--priority", "-p", "--level", "--code", "--help", "-h", "--version"}},
      // After "--" nothing is an option: file names.
      {"kxsched", {"dump", "--", "--"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Complete(c.tool, c.words), c.offered) << c.tool << " " << c.words.back();
  }
}

TEST(CompletionTest, ValuesAndOperandsComplete) {
  struct Case {
    std::string tool;
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
      {"kxsched", {"dump", "--layout", ""}, {"old", "new"}},
      {"kxsched", {"check", "--layout", "n"}, {"new"}},
      // bash hands "--layout=ne" over as three words.
      {"kxsched", {"dump", "--layout", "=", ""}, {"old", "new"}},
      {"kxsched", {"dump", "--layout", "=", "ne"}, {"new"}},
      {"kxsched", {"dump", "--layout=o"}, {"--layout=old"}},
      // A value that is a number or a file is left to file names.
      {"kxsched", {"sample", "--entries", ""}, {}},
      {"kxlog", {"-p", ""}, {"crit", "err", "info"}},
      {"kxlog", {"write", "--priority", "e"}, {"err"}},
      // kxopt's option names, in any case; set completes the name, not the value.
      {"kxopt", {"get", "tgopen"}, {"TGOpenFileCountHigh", "TGOpenFileCountLow"}},
      {"kxopt", {"set", "StatsShm"}, {"StatsShmSize"}},
      {"kxopt", {"set", "StatsShmSize", ""}, {}},
      {"kxopt", {"get", "HBTTL", ""}, {}},
      {"kxopt", {"reset", "HBTTL", "HBT"}, {"HBTrace", "HBTTL"}},
      // kxnet mac's NAME is a host interface with a hardware address: never the loopback one.
      {"kxnet", {"mac", "lo"}, {}},
      {"kxnet", {"mac", "lo", ""}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Complete(c.tool, c.words), c.offered) << c.tool << " " << c.words.back();
  }
}

// kxnet mac offers exactly the host's interfaces that it answers for.
TEST(CompletionTest, KxnetMacOffersTheInterfacesItAnswersFor) {
  kxtest::TempDir dir;
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + dir.File("prefix")};
  std::set<std::string> answered;
  std::error_code ec;
  for (const auto& link : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    const std::string name = link.path().filename().string();
    const kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxnet"), {"mac", name}, env);
    if (r.status == 0) {
      answered.insert(name);
    } else {
      EXPECT_NE(r.err.find(name + ": no such adapter, or it has no 802.3 hardware address"), std::string::npos) << r.err;
    }
  }
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(answered.count("lo"), 0u);
  EXPECT_EQ(Complete("kxnet", {"mac", ""}), answered);
}

TEST(CompletionTest, KxoptGetOffersEveryOptionName) {
  kxtest::TempDir dir;
  kxtest::RunResult list =
      kxtest::Run(kxtest::ProgramPath("kxopt"), {"list", "--json"}, {"KESTRIX_PREFIX=" + dir.File("prefix")});
  ASSERT_EQ(list.status, 0) << list.err;
  std::set<std::string> names;
  for (const nlohmann::json& o : nlohmann::json::parse(list.out)) names.insert(o["name"].get<std::string>());
  ASSERT_EQ(names.size(), 66u);
  EXPECT_EQ(Complete("kxopt", {"get", ""}), names);
}

TEST(CompletionTest, KxregCommandsComplete) {
  EXPECT_EQ(Complete("kxreg", {"e"}), (std::set<std::string>{"export"}));
  const std::set<std::string> switches = Complete("kxreg", {"query", "HKLM", "-v"});
  EXPECT_TRUE(switches.count("-v") == 1 && switches.count("-ve") == 1) << switches.size();
}

struct KxregCommand {
  std::string name;
  int positionals = 0;  // KEY, KEY2, FILE: the words before its switches
  std::set<std::string> switches;
};

// kxreg's table of commands and switches, as it gives it (kxreg --kx-table).
std::vector<KxregCommand> KxregTable() {
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"--kx-table"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<KxregCommand> commands;
  for (const std::string& line : Lines(r.out)) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "command") {
      commands.push_back({f.at(1), std::stoi(f.at(2)), {}});
    } else if (f[0] == "switch") {
      EXPECT_FALSE(commands.empty());
      EXPECT_EQ(f.at(1), commands.back().name);
      commands.back().switches.insert(f.at(2));
    }
  }
  EXPECT_EQ(commands.size(), 7u);
  return commands;
}

// kxreg keeps reg.exe's syntax, with a table of its own: after a command's KEY, KEY2 or FILE the
// completion offers exactly that command's switches, each one the command takes and its help
// shows; its help only right after the command, nothing where a switch's argument goes.
TEST(CompletionTest, EachKxregCommandOffersExactlyItsSwitches) {
  kxtest::TempDir dir;
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + dir.File("prefix")};
  for (const KxregCommand& command : KxregTable()) {
    SCOPED_TRACE(command.name);
    std::vector<std::string> words = {command.name};
    for (int i = 0; i < command.positionals; ++i) words.push_back(dir.File("operand" + std::to_string(i)));
    std::vector<std::string> typing = words;
    typing.push_back("-");
    EXPECT_EQ(Complete("kxreg", typing), command.switches);
    std::set<std::string> first = {"--help", "-h"};
    if (command.name == "import") first.insert("--strict");
    EXPECT_EQ(Complete("kxreg", {command.name, "-"}), first);

    kxtest::RunResult help = kxtest::Run(kxtest::ProgramPath("kxreg"), {command.name, "/?"}, env);
    ASSERT_EQ(help.status, 0) << help.err;
    for (const std::string& offered : command.switches) {
      const std::string name = offered.substr(offered.find_first_not_of('-'));
      EXPECT_TRUE(help.out.find("/" + name + " ") != std::string::npos ||
                  help.out.find("--" + name + " ") != std::string::npos)
          << offered << " not in the help";
      // Taken by the parser: whatever else fails, it is not an unexpected argument.
      std::vector<std::string> given = words;
      given.push_back(offered);
      given.push_back("x");
      kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), given, env);
      EXPECT_EQ(r.err.find("unexpected argument " + offered), std::string::npos) << r.err;
    }
    std::vector<std::string> given = words;
    given.push_back("-x");
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), given, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unexpected argument -x"), std::string::npos) << r.err;
  }
}

TEST(CompletionTest, KxregOffersNoSwitchOfAnotherCommand) {
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> offered;
  } cases[] = {
      // What the completion once offered every command.
      {{"query", "HKLM", "-x"}, {}},
      {{"query", "HKLM", "--s"}, {}},
      {{"query", "HKLM", "-y"}, {}},
      {{"query", "HKLM", "-o"}, {}},
      {{"add", "HKLM", "-o"}, {}},
      {{"import", "f.reg", "-"}, {"--strict"}},
      {{"compare", "HKLM\\A", "HKLM\\B", "-o"}, {"-oa", "-od", "-os", "-on"}},
      // Not before its operands, nor twice, nor as a switch's argument.
      {{"export", "HKLM", "-"}, {}},
      {{"export", "HKLM", "f.reg", "-y", "-"}, {"--unicode"}},
      {{"add", "HKLM", "/t", "-"}, {}},
      {{"query", "HKLM", "/f", "x", "/v", "-k"}, {"-k"}},
      // Command words in any case, as kxreg takes them.
      {{"QUERY", "HKLM", "-V"}, {"-v", "-ve"}},
      {{"-"}, {"--help", "-h", "--version"}},
  };
  for (const Case& c : cases) {
    std::string typed;
    for (const std::string& w : c.words) typed += " " + w;
    EXPECT_EQ(Complete("kxreg", c.words), c.offered) << typed;
  }
}

}  // namespace
