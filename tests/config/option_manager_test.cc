#include "config/option_manager.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/option_table.h"
#include "config/registry_access.h"
#include "tests/config/raw_registry.h"
#include "tests/config/option_fixture.h"
#include "tests/support/test_support.h"

namespace {

using kxtest::DwordBytes;
using kxtest::GetRawValue;
using kxtest::SetRawValue;

// The options in registry order with their registry type and construction value, written out
// here independently of the option table.
struct Expected {
  const char* name;
  DWORD type;
  const char* construction;
};
const std::vector<Expected> kExpected = {
    {"HBLoopback", REG_DWORD, "0"},
    {"HBTrace", REG_DWORD, "0"},
    {"HBInternalRate", REG_DWORD, "2"},
    {"HBExternalRate", REG_DWORD, "3"},
    {"HBTTL", REG_DWORD, "10"},
    {"UNetPort", REG_DWORD, "1100"},
    {"NetPort", REG_DWORD, "1100"},
    {"MaxConnections", REG_DWORD, "5"},
    {"DefaultProtocol", REG_DWORD, "1"},
    {"DefaultAddress", REG_SZ, ""},
    {"AdapterFlags", REG_DWORD, "4"},
    {"LoadSourceTarget", REG_DWORD, "0"},
    {"MirrorChunkSize", REG_DWORD, "32768"},
    {"HPQueueRatio", REG_DWORD, "5"},
    {"DropThreshold", REG_DWORD, "90"},
    {"TGNoActivity", REG_DWORD, "2"},
    {"TGRetryLocked", REG_DWORD, "3"},
    {"TGThreadCount", REG_DWORD, "1"},
    {"TGOpenFileCountHigh", REG_DWORD, "4000"},
    {"TGOpenFileCountLow", REG_DWORD, "2000"},
    {"TGExecutionRetryLimit", REG_DWORD, "0"},
    {"AutoRetransmit", REG_DWORD, "1"},
    {"AutoReconnect", REG_DWORD, "1"},
    {"AutoRemirror", REG_DWORD, "1"},
    {"DataPath", REG_SZ, "."},
    {"RepSetDBName", REG_SZ, "Kestrix.db"},
    {"ConnectionFile", REG_SZ, "connect.sts"},
    {"ScheduleFile", REG_SZ, "schedule.sts"},
    {"LogFile", REG_SZ, "KXLog"},
    {"LogDir", REG_SZ, "."},
    {"AttributesDBName", REG_SZ, "Attrib"},
    {"MirrorOverwrite", REG_DWORD, "1"},
    {"RestoreOverwrite", REG_DWORD, "2"},
    {"MirrorPrompting", REG_DWORD, "0"},
    {"RestorePrompting", REG_DWORD, "0"},
    {"MaxOpenPortableFile", REG_DWORD, "20"},
    {"CaseSensitiveRepSetQueries", REG_DWORD, "0"},
    {"ClientLog", REG_DWORD, "0"},
    {"ClientLogName", REG_SZ, "KXText.log"},
    {"BackupDir", REG_SZ, "."},
    {"FileQueueSize", REG_DWORD, "16"},
    {"MirrorQueueLimit", REG_DWORD, "1000"},
    {"SourcePendingAcks", REG_DWORD, "2000"},
    {"VerifyLogName", REG_SZ, "KXVerify.log"},
    {"VerifyLogAppend", REG_DWORD, "1"},
    {"VerifyLogLimit", REG_DWORD, "1048576"},
    {"StatsFileName", REG_SZ, "statistic.sts"},
    {"StatsMaxFileSize", REG_BINARY, "10485760"},
    {"StatsWriteInterval", REG_DWORD, "5"},
    {"StatsLoggingOn", REG_DWORD, "0"},
    {"PagefilePath", REG_SZ, "kxpagefile.sys"},
    {"PagefileSize", REG_DWORD, "32768"},
    {"SystemMemoryLimit", REG_DWORD, "65536"},
    {"EnableDebugMessages", REG_DWORD, "0"},
    {"ExtensionNumber", REG_DWORD, "0"},
    {"MaxLogFileSize", REG_DWORD, "1048576"},
    {"MaxNumberofLogFiles", REG_DWORD, "5"},
    {"Cleaner", REG_DWORD, "0"},
    {"NetworkTimeout", REG_DWORD, "20"},
    {"NetworkRetry", REG_DWORD, "10"},
    {"AutoRemirrorRetry", REG_DWORD, "30"},
    {"NetworkStatusInterval", REG_DWORD, "60"},
    {"ScheduleInterval", REG_DWORD, "1"},
    {"StatsShmSize", REG_DWORD, "2048"},
    {"StatsMaxObjects", REG_DWORD, "50"},
    {"MaxChecksumBlocks", REG_DWORD, "32"},
};

// The value as CRegistry stores it: REG_DWORD and REG_BINARY little-endian, REG_SZ with zero.
std::string StoredBytes(const Expected& e) {
  if (e.type == REG_SZ) return std::string(e.construction) + '\0';
  std::uint64_t n = std::stoull(e.construction);
  std::string bytes = DwordBytes(static_cast<DWORD>(n));
  if (e.type == REG_BINARY) bytes += DwordBytes(static_cast<DWORD>(n >> 32));
  return bytes;
}

// The option's value through the accessors, as text.
std::string ValueOf(COptionManager* options, const std::string& name) {
  std::uint64_t number = 0;
  if (options->GetIntegerValue(name, number) == 0) return std::to_string(number);
  std::string text;
  EXPECT_EQ(options->GetStringValue(name, text), 0) << name;
  return text;
}

using OptionManagerTest = kxtest::OptionSetTest;

TEST_F(OptionManagerTest, TableMatchesTheOptionSet) {
  ASSERT_EQ(OptionDef::All().size(), kExpected.size());
  for (std::size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_EQ(OptionDef::All()[i].name, kExpected[i].name) << i;
  }
  // Every stream position from 1 to 65 is held by exactly one option.
  std::vector<int> seen(kStreamedOptionCount + 1, 0);
  for (const OptionDef& def : OptionDef::All()) ++seen.at(def.stream_position);
  EXPECT_EQ(seen[0], 1);  // DefaultAddress alone is not streamed
  for (std::size_t p = 1; p <= kStreamedOptionCount; ++p) EXPECT_EQ(seen[p], 1) << p;
}

TEST_F(OptionManagerTest, FirstStartWritesEveryConstructionValue) {
  ASSERT_FALSE(kxtest::KeyExists(OPT_KEY, OPT_PATH));
  COptionManager* options = COptionManager::Get();
  ASSERT_TRUE(kxtest::KeyExists(OPT_KEY, OPT_PATH));
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    auto raw = GetRawValue(OPT_KEY, OPT_PATH, e.name);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, e.type);
    EXPECT_EQ(kxtest::Hex(raw->bytes), kxtest::Hex(StoredBytes(e)));
    EXPECT_EQ(ValueOf(options, e.name), e.construction);
  }
}

TEST_F(OptionManagerTest, SecondInstanceReadsTheStoredSet) {
  COptionManager::Get();
  COptionManager* options = Reload();
  for (const Expected& e : kExpected) {
    EXPECT_EQ(ValueOf(options, e.name), e.construction) << e.name;
  }
}

// Values that Load cannot read become their Load defaults; three of those differ from the
// construction values.
TEST_F(OptionManagerTest, UnreadableValuesBecomeLoadDefaults) {
  struct Case {
    const char* name;
    DWORD type;  // REG_NONE: the value is deleted
    std::string bytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"TGThreadCount", REG_NONE, "", "4"},
      {"LoadSourceTarget", REG_NONE, "", "3"},
      {"LogFile", REG_NONE, "", ""},
      {"NetPort", REG_SZ, std::string("7\0", 2), "1100"},
      {"HBTTL", REG_DWORD, DwordBytes(7) + '\0', "10"},
      {"MirrorChunkSize", REG_BINARY, DwordBytes(9), "32768"},
      {"StatsMaxFileSize", REG_DWORD, DwordBytes(9), "10485760"},
      {"StatsMaxFileSize", REG_BINARY, std::string(9, '\x01'), "10485760"},
      {"DataPath", REG_SZ, std::string(120, 'd') + '\0', "."},
      {"DataPath", REG_SZ, std::string(100, 'd') + '\0', "."},
      {"ScheduleFile", REG_NONE, "", "schedule.sts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + kxtest::Hex(c.bytes));
    COptionManager* options = COptionManager::Get();
    // Store something else first so that the default visibly replaces it.
    if (options->SetIntegerValue(c.name, 77) != 0) {
      ASSERT_EQ(options->SetStringValue(c.name, "something"), 0);
    }
    options->Save();
    if (c.type == REG_NONE) {
      kxtest::DeleteRawValue(OPT_KEY, OPT_PATH, c.name);
    } else {
      SetRawValue(OPT_KEY, OPT_PATH, c.name, c.type, c.bytes);
    }
    options = Reload();
    EXPECT_EQ(ValueOf(options, c.name), c.expected);
    // Nothing is written back.
    auto raw = GetRawValue(OPT_KEY, OPT_PATH, c.name);
    EXPECT_EQ(raw.has_value(), c.type != REG_NONE);
  }
}

TEST_F(OptionManagerTest, EnableDebugMessagesFollowsTheStore) {
  COptionManager* options = COptionManager::Get();
  ASSERT_EQ(options->SetIntegerValue("EnableDebugMessages", 1), 0);
  EXPECT_EQ(COptionManager::EnableDebugMessages, 1);
  options->Save();
  COptionManager::EnableDebugMessages = 0;
  Reload();
  EXPECT_EQ(COptionManager::EnableDebugMessages, 1);

  kxtest::DeleteRawValue(OPT_KEY, OPT_PATH, "EnableDebugMessages");
  Reload();
  EXPECT_EQ(COptionManager::EnableDebugMessages, 0);
}

TEST_F(OptionManagerTest, SaveThenFreshInstanceReadsEveryChangedField) {
  COptionManager* options = COptionManager::Get();
  std::vector<std::pair<std::string, std::string>> changed;
  int i = 0;
  for (const OptionDef& def : OptionDef::All()) {
    const std::string name(def.name);
    ++i;
    if (def.IsString()) {
      const std::string value = "v" + std::to_string(i) + "-" + name;
      ASSERT_EQ(options->SetStringValue(name, value), 0);
      changed.emplace_back(name, value);
    } else {
      std::uint64_t value = 1000 + i;
      if (def.Width() == OptionWidth::kU32) value = 0x80000000u + i;
      if (def.Width() == OptionWidth::kU64) value = 0x123456789ABCDEF0ull + i;
      ASSERT_EQ(options->SetIntegerValue(name, value), 0);
      changed.emplace_back(name, std::to_string(value));
    }
  }
  options->Save();
  COptionManager::EnableDebugMessages = 0;
  options = Reload();
  for (const auto& [name, value] : changed) {
    EXPECT_EQ(ValueOf(options, name), value) << name;
  }
}

TEST_F(OptionManagerTest, ChangesWithoutSaveAreLostOnDestroy) {
  COptionManager* options = COptionManager::Get();
  ASSERT_EQ(options->SetIntegerValue("HBTTL", 7), 0);
  options = Reload();
  EXPECT_EQ(ValueOf(options, "HBTTL"), "10");
  ASSERT_EQ(options->SetIntegerValue("HBTTL", 7), 0);
  options->Save();
  auto raw = GetRawValue(OPT_KEY, OPT_PATH, "HBTTL");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->type, REG_DWORD);
  EXPECT_EQ(raw->bytes, DwordBytes(7));
  EXPECT_EQ(ValueOf(Reload(), "HBTTL"), "7");
}

TEST_F(OptionManagerTest, MissingMarkerCountsAsFirstStart) {
  COptionManager* options = COptionManager::Get();
  options->SetIntegerValue("HBTTL", 7);
  options->Save();
  kxtest::DeleteRawValue(OPT_KEY, OPT_PATH, "MaxChecksumBlocks");
  options = Reload();
  EXPECT_EQ(ValueOf(options, "HBTTL"), "10");
  EXPECT_EQ(GetRawValue(OPT_KEY, OPT_PATH, "HBTTL")->bytes, DwordBytes(10));
  EXPECT_TRUE(GetRawValue(OPT_KEY, OPT_PATH, "MaxChecksumBlocks").has_value());
}

TEST_F(OptionManagerTest, SaveDoesNotCreateAMissingKey) {
  COptionManager* options = COptionManager::Get();
  ASSERT_TRUE(CRegistry::DeleteKey(OPT_KEY, OPT_PATH));
  options->Save();
  EXPECT_FALSE(kxtest::KeyExists(OPT_KEY, OPT_PATH));
}

TEST_F(OptionManagerTest, AccessorsByName) {
  COptionManager* options = COptionManager::Get();
  EXPECT_EQ(options->SetIntegerValue("hbttl", 0x12345), 0);
  EXPECT_EQ(ValueOf(options, "HBTTL"), "9029");
  EXPECT_EQ(options->SetIntegerValue("STATSMAXFILESIZE", 0xFFFFFFFFFFFFFFFFull), 0);
  EXPECT_EQ(ValueOf(options, "StatsMaxFileSize"), "18446744073709551615");
  EXPECT_EQ(options->SetIntegerValue("VerifyLogLimit", 0x180000001ull), 0);
  std::uint64_t number = 0;
  EXPECT_EQ(options->GetIntegerValue("verifyloglimit", number), 0);
  EXPECT_EQ(number, 0x80000001u);
  EXPECT_EQ(options->SetStringValue("datapath", "/srv/kx"), 0);
  EXPECT_EQ(ValueOf(options, "DataPath"), "/srv/kx");

  // Names of the other kind, or of no option, change nothing and leave outputs alone.
  for (const char* name : {"NetPort", "EnableDebugMessages", "NoSuchOption", ""}) {
    std::string text = "untouched";
    EXPECT_EQ(options->GetStringValue(name, text), -1) << name;
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(options->SetStringValue(name, "x"), -1) << name;
  }
  for (const char* name : {"DataPath", "DefaultAddress", "NoSuchOption", "HBTTLX"}) {
    number = 42;
    EXPECT_EQ(options->GetIntegerValue(name, number), -1) << name;
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(options->SetIntegerValue(name, 1), -1) << name;
  }
  EXPECT_EQ(ValueOf(options, "DataPath"), "/srv/kx");

  EXPECT_EQ(options->SetIntegerValue("StatsShmSize", 4096), 0);
  EXPECT_EQ(options->SetIntegerValue("StatsMaxObjects", 70000), 0);
  EXPECT_EQ(options->GetStatsShmSize(), 4096u);
  EXPECT_EQ(options->GetStatsMaxObjects(), 70000 & 0xFFFF);
}

TEST_F(OptionManagerTest, DebugSwitchWithoutSave) {
  EXPECT_EQ(COptionManager::Get()->SetIntegerValue("enabledebugmessages", 1), 0);
  EXPECT_EQ(COptionManager::EnableDebugMessages, 1);
  EXPECT_EQ(GetRawValue(OPT_KEY, OPT_PATH, "EnableDebugMessages")->bytes, DwordBytes(0));
}

TEST_F(OptionManagerTest, OneInstanceWhenFirstCallsRace) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<COptionManager*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = (t % 2 == 0) ? COptionManager::Make() : COptionManager::Get();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (COptionManager* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(COptionManager::Get(), seen[0]);
}

}  // namespace
