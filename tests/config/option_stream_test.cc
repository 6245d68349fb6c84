// The option set's stream form: 65 positions in a fixed order, DefaultAddress not streamed,
// EnableDebugMessages read into the receiving process's static.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/option_manager.h"
#include "config/option_table.h"
#include "config/registry_access.h"
#include "tests/config/option_fixture.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"

namespace {

// The stream order, written out here independently of the option table.
struct Position {
  const char* name;
  int bytes;  // 2, 4, 8, or 0 for a string
};
const std::vector<Position> kStreamOrder = {
    {"HBLoopback", 2}, {"HBTrace", 2}, {"HBInternalRate", 2}, {"HBExternalRate", 2},
    {"HBTTL", 2}, {"UNetPort", 2}, {"NetPort", 2}, {"MaxConnections", 2},
    {"DefaultProtocol", 2}, {"AdapterFlags", 2}, {"LoadSourceTarget", 2},
    {"MirrorChunkSize", 4},
    {"HPQueueRatio", 2}, {"DropThreshold", 2}, {"TGNoActivity", 2}, {"TGRetryLocked", 2},
    {"TGThreadCount", 2}, {"AutoReconnect", 2}, {"TGOpenFileCountHigh", 2},
    {"TGOpenFileCountLow", 2},
    {"DataPath", 0}, {"RepSetDBName", 0}, {"ConnectionFile", 0}, {"ScheduleFile", 0},
    {"LogFile", 0}, {"LogDir", 0}, {"AttributesDBName", 0},
    {"MirrorOverwrite", 2}, {"RestoreOverwrite", 2}, {"MirrorPrompting", 2},
    {"RestorePrompting", 2}, {"MaxOpenPortableFile", 2}, {"MirrorQueueLimit", 2},
    {"CaseSensitiveRepSetQueries", 2}, {"ClientLog", 2},
    {"ClientLogName", 0}, {"BackupDir", 0},
    {"AutoRetransmit", 2}, {"AutoRemirror", 2}, {"FileQueueSize", 2}, {"SourcePendingAcks", 2},
    {"VerifyLogName", 0}, {"VerifyLogAppend", 2}, {"VerifyLogLimit", 4}, {"StatsFileName", 0},
    {"StatsMaxFileSize", 8}, {"StatsWriteInterval", 2}, {"StatsLoggingOn", 2},
    {"PagefilePath", 0}, {"PagefileSize", 4}, {"SystemMemoryLimit", 4},
    {"EnableDebugMessages", 2}, {"ExtensionNumber", 2}, {"MaxLogFileSize", 4},
    {"MaxNumberofLogFiles", 2}, {"Cleaner", 2},
    {"NetworkTimeout", 4}, {"NetworkRetry", 4}, {"AutoRemirrorRetry", 4},
    {"NetworkStatusInterval", 4}, {"ScheduleInterval", 2}, {"StatsShmSize", 4},
    {"StatsMaxObjects", 2}, {"MaxChecksumBlocks", 4}, {"TGExecutionRetryLimit", 4},
};

class OptionStreamTest : public kxtest::OptionSetTest {
 protected:
  // Gives every option a value of its own: numbers that fill their width, distinct strings.
  static void Distinct(COptionManager* options) {
    int i = 0;
    for (const OptionDef& def : OptionDef::All()) {
      const std::string name(def.name);
      ++i;
      switch (def.Width()) {
        case OptionWidth::kU16:
          options->SetIntegerValue(name, 0x0100 + i);
          break;
        case OptionWidth::kU32:
          options->SetIntegerValue(name, 0x01020000u + i);
          break;
        case OptionWidth::kU64:
          options->SetIntegerValue(name, 0x0102030405060000ull + i);
          break;
        case OptionWidth::kString:
          options->SetStringValue(name, "s" + std::to_string(i));
          break;
      }
    }
    options->SetIntegerValue("EnableDebugMessages", 1);
  }

  static std::string Write(const COptionManager& options) {
    return kxtest::StreamBytes([&](CObjectStream& s) { s << options; });
  }
};

std::uint64_t BigEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST_F(OptionStreamTest, ConstructionValuesBeginWithElevenBigEndianNumbers) {
  const std::string bytes = Write(*COptionManager::Get());
  EXPECT_EQ(kxtest::Hex(bytes.substr(0, 22)),
            kxtest::Hex(kxtest::Unhex("0000 0000 0002 0003 000a 044c 044c 0005 0001 0004 0000")));
}

TEST_F(OptionStreamTest, SixtyFivePositionsInOrder) {
  COptionManager* options = COptionManager::Get();
  Distinct(options);
  const std::string bytes = Write(*options);
  ASSERT_EQ(kStreamOrder.size(), kStreamedOptionCount);
  std::size_t at = 0;
  for (const Position& p : kStreamOrder) {
    SCOPED_TRACE(p.name);
    if (p.bytes == 0) {
      ASSERT_LE(at + 2, bytes.size());
      const std::size_t length = BigEndian(bytes, at, 2);
      ASSERT_LE(at + 2 + length, bytes.size());
      std::string expected;
      ASSERT_EQ(options->GetStringValue(p.name, expected), 0);
      EXPECT_EQ(bytes.substr(at + 2, length), expected);
      at += 2 + length;
    } else {
      ASSERT_LE(at + p.bytes, bytes.size());
      std::uint64_t expected = 0;
      ASSERT_EQ(options->GetIntegerValue(p.name, expected), 0);
      EXPECT_EQ(BigEndian(bytes, at, p.bytes), expected);
      at += p.bytes;
    }
  }
  EXPECT_EQ(at, bytes.size()) << "DefaultAddress or another field streamed";
}

TEST_F(OptionStreamTest, ReadsBackIntoAnotherInstanceButDefaultAddress) {
  COptionManager* sender = COptionManager::Get();
  Distinct(sender);
  sender->SetStringValue("DefaultAddress", "10.1.1.1");
  const std::string bytes = Write(*sender);
  std::vector<std::pair<std::string, std::string>> sent;
  for (const OptionDef& def : OptionDef::All()) {
    sent.emplace_back(def.name, def.IsString() ? def.Text(*sender)
                                               : std::to_string(def.Number(*sender)));
  }

  COptionManager::Destroy();
  COptionManager::EnableDebugMessages = 0;
  COptionManager* receiver = COptionManager::Get();
  receiver->SetStringValue("DefaultAddress", "own address");
  EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> *receiver; }));

  EXPECT_EQ(COptionManager::EnableDebugMessages, 1);
  for (const auto& [name, value] : sent) {
    const OptionDef* def = OptionDef::Find(name);
    const std::string got =
        def->IsString() ? def->Text(*receiver) : std::to_string(def->Number(*receiver));
    if (name == "DefaultAddress") {
      EXPECT_EQ(got, "own address");
    } else {
      EXPECT_EQ(got, value) << name;
    }
  }
}

TEST_F(OptionStreamTest, FlagZeroStreamRoundTrips) {
  COptionManager* options = COptionManager::Get();
  Distinct(options);
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << *options; }, 0);
  // Host order: the first number is little-endian here.
  EXPECT_EQ(kxtest::Hex(bytes.substr(0, 2)), "01 01");
  options->SetIntegerValue("HBLoopback", 0);
  options->SetStringValue("LogDir", "changed");
  EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> *options; }, 0));
  std::string text;
  options->GetStringValue("LogDir", text);
  std::uint64_t number = 0;
  options->GetIntegerValue("HBLoopback", number);
  EXPECT_EQ(number, 0x0101u);
  EXPECT_NE(text, "changed");
}

}  // namespace
