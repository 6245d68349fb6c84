// The two adapters of the converter's streams: the read adapter's byte count, its answer to
// BytesAvailable and its zone-flag check; the write adapter's held-back flush and Commit.
#include <string>

#include "convert/schedule_stream.h"
#include "gtest/gtest.h"
#include "platform/crt/classic_fstream.h"
#include "tests/support/test_support.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_toolkit.h"
#include "types/qor_address.h"

namespace {

class ScheduleAdaptersTest : public ::testing::Test {
 protected:
  fstream* OpenRead(const std::string& bytes) {
    kxtest::WriteFile(File(), bytes);
    return new fstream(File().c_str(), ios::in | ios::nocreate | ios::binary);
  }
  std::string File() const { return dir_.File("f"); }

  os_time_toolkit toolkit_;
  kxtest::TempDir dir_;
};

TEST_F(ScheduleAdaptersTest, CountsBytesAndAnswersWhatRemains) {
  // u16 7, u32, a string of 3, then 9 more bytes.
  CScheduleInputStream in(OpenRead(kxtest::Unhex("00 07 00 00 00 01 00 03 61 62 63") + std::string(9, 'x')));
  EXPECT_EQ(in.TopAdapter()->BytesAvailable(), 20u);
  unsigned short a = 0;
  unsigned int b = 0;
  std::string text;
  in >> a;
  EXPECT_EQ(in.ReadAdapter().Consumed(), 2u);
  EXPECT_EQ(in.TopAdapter()->BytesAvailable(), 18u);
  in >> b >> text;
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(in.ReadAdapter().Consumed(), 11u);
  EXPECT_EQ(in.TopAdapter()->BytesAvailable(), 9u);
  std::string rest;
  in >> rest;  // length 0x7878: more than remains
  EXPECT_FALSE(in.Ok());
  EXPECT_EQ(in.TopAdapter()->BytesAvailable(), 0u);
}

TEST_F(ScheduleAdaptersTest, ZoneFlagMustBeFourEqualBytesZeroOrOne) {
  const std::string rest = kxtest::Unhex("00 0c 00 22 00 38 00 01 e2 40 00 25 91 f5");  // 12:34:56.123456
  struct Case {
    const char* flag;
    bool accepted;
    bool utc;
  } cases[] = {
      {"00 00 00 00", true, false}, {"01 01 01 01", true, true},   {"00 00 00 01", false, false},
      {"01 00 00 00", false, false}, {"02 02 02 02", false, false}, {"ff ff ff ff", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    CScheduleInputStream in(OpenRead(kxtest::Unhex(c.flag) + rest));
    os_time_and_date stamp;
    in >> stamp;
    EXPECT_EQ(in.Ok(), c.accepted);
    EXPECT_EQ(in.ReadAdapter().BadBool(), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(&stamp.time_zone() == &os_time_zone::greenwich(), c.utc);
      EXPECT_EQ(stamp.time().hours(), 12);
      EXPECT_EQ(stamp.time().microseconds(), 123456u);
      EXPECT_EQ(in.ReadAdapter().Consumed(), 18u);
    }
  }
}

TEST_F(ScheduleAdaptersTest, WritesReachTheFileOnCommit) {
  const std::string name = File();
  {
    CScheduleOutputStream out(new fstream(name.c_str(), ios::out | ios::binary));
    ASSERT_TRUE(out.Good());
    // Objects ask for a flush after each; the file still sees nothing until Commit.
    for (int i = 0; i < 3; ++i) out << CQORAddress(static_cast<std::uint64_t>(i), QOR_PROT_IP);
    out << static_cast<unsigned short>(0xABCD);
    EXPECT_EQ(kxtest::ReadFile(name), "");
    out.Commit();
    EXPECT_TRUE(out.Ok());
    EXPECT_EQ(kxtest::ReadFile(name).size(), 3 * 16 + 2u);
    out << static_cast<unsigned int>(1);
  }
  // Destroying the stream closes the file and writes the rest.
  const std::string bytes = kxtest::ReadFile(name);
  ASSERT_EQ(bytes.size(), 3 * 16 + 6u);
  EXPECT_EQ(kxtest::Hex(bytes.substr(0, 16)), "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(kxtest::Hex(bytes.substr(48)), "ab cd 00 00 00 01");
}

}  // namespace
