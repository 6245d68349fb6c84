// kxopt as a user runs it: each test has a fresh prefix, which the tool inherits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "tests/support/test_support.h"

namespace {

const std::string kKey = "HKLM\\SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion";

// Each test has a prefix of its own, which the tools it runs inherit.
class Kxopt : public ::testing::Test {
 protected:
  std::vector<std::string> Env() const { return {"KESTRIX_PREFIX=" + dir_.File("prefix")}; }
  kxtest::RunResult Opt(const std::vector<std::string>& args) const {
    return kxtest::Run(kxtest::ProgramPath("kxopt"), args, Env());
  }
  kxtest::RunResult Reg(const std::vector<std::string>& args) const {
    return kxtest::Run(kxtest::ProgramPath("kxreg"), args, Env());
  }
  // Value name -> registry type, from `kxreg query KEY`.
  std::map<std::string, std::string> QueryTypes() const {
    kxtest::RunResult r = Reg({"query", kKey});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> types;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("    ", 0) != 0) continue;
      std::istringstream fields(line);
      std::string name, type;
      fields >> name >> type;
      types[name] = type;
    }
    return types;
  }

  kxtest::TempDir dir_;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(Kxopt, FirstListWritesAllSixtySixValues) {
  kxtest::RunResult list = Opt({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::map<std::string, std::string> types = QueryTypes();
  ASSERT_EQ(types.size(), 66u);
  const std::set<std::string> strings = {
      "DataPath", "RepSetDBName", "ConnectionFile", "ScheduleFile", "LogFile",
      "DefaultAddress", "LogDir", "AttributesDBName", "ClientLogName", "BackupDir",
      "VerifyLogName", "StatsFileName", "PagefilePath"};
  for (const auto& [name, type] : types) {
    const std::string expected = name == "StatsMaxFileSize" ? "REG_BINARY"
                                 : strings.count(name)      ? "REG_SZ"
                                                            : "REG_DWORD";
    EXPECT_EQ(type, expected) << name;
  }
}

TEST_F(Kxopt, ListShowsWidthValueAndConstruction) {
  ASSERT_EQ(Opt({"set", "TGThreadCount", "9"}).status, 0);
  kxtest::RunResult list = Opt({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(list.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(Words(line), (std::vector<std::string>{"NAME", "WIDTH", "VALUE", "CONSTRUCTION", "DESCRIPTION"}));
  const std::size_t description_at = line.find("DESCRIPTION");
  while (std::getline(lines, line)) {
    std::vector<std::string> words = Words(line);
    ASSERT_GE(words.size(), 5u) << "every option has a description: " << line;
    // The description starts in its column.
    EXPECT_EQ(line.find(words[4], 28 + 8 + 24), description_at) << line;
    words.resize(4);
    rows[words[0]] = words;
  }
  EXPECT_EQ(rows.size(), 66u);
  EXPECT_EQ(rows["TGThreadCount"], (std::vector<std::string>{"TGThreadCount", "u16", "9", "1"}));
  EXPECT_EQ(rows["VerifyLogLimit"],
            (std::vector<std::string>{"VerifyLogLimit", "u32", "1048576", "1048576"}));
  EXPECT_EQ(rows["StatsMaxFileSize"],
            (std::vector<std::string>{"StatsMaxFileSize", "u64", "10485760", "10485760"}));
  EXPECT_EQ(rows["LogFile"],
            (std::vector<std::string>{"LogFile", "string", "\"KXLog\"", "\"KXLog\""}));
}

TEST_F(Kxopt, ListJsonHoldsEveryOptionWithItsDescription) {
  ASSERT_EQ(Opt({"set", "LogFile", "mine"}).status, 0);
  kxtest::RunResult list = Opt({"list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const nlohmann::json all = nlohmann::json::parse(list.out);
  ASSERT_EQ(all.size(), 66u);
  std::map<std::string, nlohmann::json> by_name;
  for (const nlohmann::json& o : all) {
    EXPECT_FALSE(o["description"].get<std::string>().empty()) << o["name"];
    by_name[o["name"]] = o;
  }
  EXPECT_EQ(by_name["LogFile"]["value"], "mine");
  EXPECT_EQ(by_name["LogFile"]["construction"], "KXLog");
  EXPECT_EQ(by_name["LogFile"]["registry_type"], "REG_SZ");
  EXPECT_EQ(by_name["StatsMaxFileSize"]["value"], 10485760);
  EXPECT_EQ(by_name["StatsMaxFileSize"]["width"], "u64");
  EXPECT_EQ(by_name["StatsMaxFileSize"]["registry_type"], "REG_BINARY");
  EXPECT_FALSE(by_name["HBTTL"].contains("note"));
}

// reset gives options their construction values back (for TGThreadCount 1, not the 4 that a
// missing value reads as), and refuses every name before changing any.
TEST_F(Kxopt, ResetGivesTheConstructionValueBack) {
  ASSERT_EQ(Opt({"set", "TGThreadCount", "9"}).status, 0);
  ASSERT_EQ(Opt({"set", "LogFile", "other"}).status, 0);
  ASSERT_EQ(Opt({"set", "HBTTL", "77"}).status, 0);
  kxtest::RunResult r = Opt({"reset", "tgthreadcount", "HBTTL", "NoSuchOption"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("NoSuchOption"), std::string::npos) << r.err;
  EXPECT_EQ(Opt({"get", "TGThreadCount"}).out, "9\n");
  ASSERT_EQ(Opt({"reset", "tgthreadcount", "LogFile"}).status, 0);
  EXPECT_EQ(Opt({"get", "TGThreadCount"}).out, "1\n");
  EXPECT_EQ(Opt({"get", "LogFile"}).out, "KXLog\n");
  EXPECT_EQ(Opt({"get", "HBTTL"}).out, "77\n");
  kxtest::RunResult query = Reg({"query", kKey, "/v", "TGThreadCount"});
  EXPECT_NE(query.out.find("0x1"), std::string::npos) << query.out;
  EXPECT_EQ(Opt({"reset"}).status, 2);
}

TEST_F(Kxopt, SetIsSavedAndSeenByTheNextProcess) {
  struct Case {
    std::string name;   // as typed
    std::string value;
    std::string canonical;
    std::string query;  // kxreg's rendering of the stored value
  };
  const std::vector<Case> cases = {
      {"hbttl", "7", "HBTTL", "0x7"},
      {"NETPORT", "0xffff", "NetPort", "0xffff"},
      {"VerifyLogLimit", "4294967295", "VerifyLogLimit", "0xffffffff"},
      {"statsmaxfilesize", "18446744073709551615", "StatsMaxFileSize", "FFFFFFFFFFFFFFFF"},
      {"datapath", "/srv/kx data", "DataPath", "/srv/kx data"},
      {"LogFile", std::string(99, 'l'), "LogFile", std::string(99, 'l')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::RunResult set = Opt({"set", c.name, c.value});
    ASSERT_EQ(set.status, 0) << set.err;
    kxtest::RunResult get = Opt({"get", c.canonical});
    EXPECT_EQ(get.status, 0) << get.err;
    const std::string shown = c.value.rfind("0x", 0) == 0
                                  ? std::to_string(std::stoull(c.value, nullptr, 16))
                                  : c.value;
    EXPECT_EQ(get.out, shown + "\n");
    kxtest::RunResult query = Reg({"query", kKey, "/v", c.canonical});
    EXPECT_NE(query.out.find(c.query), std::string::npos) << query.out;
  }
}

TEST_F(Kxopt, EnableDebugMessagesIsSaved) {
  ASSERT_EQ(Opt({"set", "EnableDebugMessages", "1"}).status, 0);
  EXPECT_EQ(Opt({"get", "enabledebugmessages"}).out, "1\n");
}

TEST_F(Kxopt, BadRequestsFailNamingTheOptionAndChangeNothing) {
  ASSERT_EQ(Opt({"list"}).status, 0);
  const std::string before = Reg({"query", kKey}).out;
  struct Case {
    std::vector<std::string> args;
    std::string named;  // must appear in the message
  };
  const std::vector<Case> cases = {
      {{"set", "NoSuchOption", "1"}, "NoSuchOption"},
      {{"get", "NoSuchOption"}, "NoSuchOption"},
      {{"set", "HBTTL", "65536"}, "HBTTL"},
      {{"set", "hbttl", "-1"}, "HBTTL"},
      {{"set", "HBTTL", "ten"}, "HBTTL"},
      {{"set", "HBTTL", ""}, "HBTTL"},
      {{"set", "HBTTL", "7x"}, "HBTTL"},
      {{"set", "MirrorChunkSize", "4294967296"}, "MirrorChunkSize"},
      {{"set", "StatsMaxFileSize", "18446744073709551616"}, "StatsMaxFileSize"},
      {{"set", "DataPath", std::string(100, 'd')}, "DataPath"},
      {{"set", "HBTTL"}, "set"},
      {{"frobnicate"}, "frobnicate"},
      {{"get", "HBTTL", "--json"}, "--json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    kxtest::RunResult r = Opt(c.args);
    // A usage error (a missing operand, an unknown command or option) is 2; a request that
    // cannot be done is 1.
    const bool usage = c.named == "set" || c.named == "frobnicate" || c.named == "--json";
    EXPECT_EQ(r.status, usage ? 2 : 1);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(Reg({"query", kKey}).out, before);
}

TEST_F(Kxopt, HelpAndNoArguments) {
  kxtest::RunResult help = Opt({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kxopt set NAME VALUE"), std::string::npos);
  EXPECT_NE(help.out.find("kxopt reset NAME..."), std::string::npos);
  kxtest::RunResult none = Opt({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "kxopt: missing command (see kxopt --help)\n");
}

TEST_F(Kxopt, UnopenablePrefixIsReported) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("file"), "not a directory");
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxopt"), {"list"},
                                    {"KESTRIX_PREFIX=" + dir.File("file") + "/p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir.File("file")), std::string::npos) << r.err;
}

// A prefix that cannot be used is told with advice that fits it: only a directory of one's own
// that is not a shared one is to be closed; one that cannot be reached is not "created".
TEST_F(Kxopt, UnusablePrefixAdviceFitsTheDirectory) {
  kxtest::TempDir dir;
  const std::string own = dir.File("own-open");
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(chmod(own.c_str(), 0777), 0);
  const std::string sticky = dir.File("sticky");
  ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  struct Case {
    std::string prefix;
    std::string message;
  } cases[] = {
      {"relative/prefix", "kxopt: KESTRIX_PREFIX must be an absolute path, not 'relative/prefix'\n"},
      {own, "kxopt: refusing prefix " + own + ": it is writable by others (mode 0777); make it private, e.g. chmod 700 " +
                own + "\n"},
      {sticky, "kxopt: refusing prefix " + sticky +
                   ": it is writable by others (mode 1777); choose a prefix directory of your own, e.g. export "
                   "KESTRIX_PREFIX=$HOME/.kestrix\n"},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxopt"), {"get", "NetPort"}, {"KESTRIX_PREFIX=" + c.prefix});
    EXPECT_EQ(r.status, 1) << c.prefix;
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(std::filesystem::exists("relative"));

  if (geteuid() != 0) GTEST_SKIP() << "a directory closed to the user needs root to make and a user to run as";
  kxtest::TestUser user("kxoptpfx");
  ASSERT_TRUE(user.Ok()) << user.Error();
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string closed = dir.File("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((closed + "/prefix").c_str(), 0700), 0);
  for (const std::string& prefix : {closed + "/prefix", closed + "/prefix/deeper"}) {
    kxtest::RunResult r = kxtest::RunAs(user, kxtest::ProgramPath("kxopt"), {"get", "NetPort"}, {"KESTRIX_PREFIX=" + prefix});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kxopt: cannot use prefix " + prefix + ": Permission denied\n");
  }
}

}  // namespace

namespace {

// A value the registry holds in a form the option cannot read is marked in list and told by
// get, with the value shown in its place; values that read as they are stay unmarked.
TEST_F(Kxopt, ValuesInAFormTheOptionCannotReadAreMarked) {
  ASSERT_EQ(Opt({"list"}).status, 0);
  struct Case {
    const char* name;
    std::vector<std::string> value;  // kxreg add's /t and /d
    const char* shown;
    std::string note;
    std::string got = "";  // what get prints, when it is not `shown` unquoted
  } cases[] = {
      {"HBInternalRate", {"REG_SZ", "7"}, "2",
       "the registry holds it as another type than REG_DWORD; the default 2 is shown instead"},
      {"HBExternalRate", {"REG_DWORD", "70000"}, "4464", "the registry holds 70000, cut to the low 16 bits"},
      {"StatsMaxFileSize", {"REG_DWORD", "5"}, "10485760",
       "the registry holds it as another type than REG_BINARY; the default 10485760 is shown instead"},
      {"StatsMaxFileSize", {"REG_BINARY", "000102030405060708"}, "10485760",
       "the registry's REG_BINARY is 9 bytes, more than 8; the default 10485760 is shown instead"},
      {"LogDir", {"REG_SZ", std::string(120, 'x')}, "\".\"",
       "the registry's value is 121 bytes, more than 100; the default \".\" is shown instead"},
      // A string option reads the bytes of any type as text: list shows them escaped.
      {"DataPath", {"REG_DWORD", "5"}, "\"\\x05\"",
       "the registry holds it as another type than REG_SZ; its bytes up to the first zero byte are read as "
       "the text \"\\x05\"",
       "\x05"},
      {"RepSetDBName", {"REG_BINARY", "4b58004c"}, "\"KX\"",
       "the registry holds it as another type than REG_SZ; its bytes up to the first zero byte are read as "
       "the text \"KX\""},
      {"ConnectionFile", {"REG_MULTI_SZ", "a\\0b"}, "\"a\"",
       "the registry holds it as another type than REG_SZ; its bytes up to the first zero byte are read as "
       "the text \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a saved, readable set.
    ASSERT_EQ(Opt({"set", "HBLoopback", "0"}).status, 0);
    ASSERT_EQ(Reg({"add", kKey, "/v", c.name, "/t", c.value[0], "/d", c.value[1], "/f"}).status, 0);
    kxtest::RunResult list = Opt({"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    int marked = 0;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      const std::vector<std::string> words = Words(line);
      if (words.size() >= 3 && words[0] == c.name) {
        EXPECT_EQ(words[2] + " " + words[3], std::string(c.shown) + " !");
        // The construction column stays where the heading puts it.
        EXPECT_EQ(line.find(words[4], 28 + 8 + words[2].size() + 2), 28u + 8 + 24) << line;
      }
      if (line.find(" !") != std::string::npos) ++marked;
    }
    EXPECT_EQ(marked, 1) << list.out;
    EXPECT_NE(list.out.find("\n\n! " + std::string(c.name) + ": " + c.note + "\n"), std::string::npos) << list.out;
    kxtest::RunResult get = Opt({"get", c.name});
    EXPECT_EQ(get.status, 0);
    std::string unquoted = c.shown;
    if (unquoted.front() == '"') unquoted = unquoted.substr(1, unquoted.size() - 2);
    EXPECT_EQ(get.out, (c.got.empty() ? unquoted : c.got) + "\n");
    EXPECT_EQ(get.err, "kxopt: " + std::string(c.name) + ": " + c.note + "\n");
  }
}

}  // namespace
