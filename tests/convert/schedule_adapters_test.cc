// The two adapters of the converter's streams: the read adapter's byte count, its answer to
// BytesAvailable and its zone-flag check; the write adapter's held-back flush and Commit; the
// typed chains' bytes against a plain chain's.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/schedule_stream.h"
#include "gtest/gtest.h"
#include "platform/crt/classic_fstream.h"
#include "stream/file_object_stream.h"
#include "tests/support/test_support.h"
#include "toolkit/os_event_semaphore.h"
#include "toolkit/os_time.h"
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

// Every kind of value the streams carry, written through `s`.
void WriteEveryKind(CObjectStream& s) {
  s << 'c' << static_cast<unsigned char>(0xfe) << static_cast<short>(-2) << static_cast<unsigned short>(0xabcd)
    << -3 << 0x01020304u << static_cast<__int64>(-4) << std::uint64_t{0x0102030405060708} << true << false
    << 1.5f << 2.25 << std::string("text") << std::string();
  s << os_time(13, 5, 9, 250) << os_time_and_date(os_time(1, 2, 3, 4), os_date(2460384), os_time_zone::greenwich());
  s << CQORAddress(0x0a000001, QOR_PROT_IP);
}

TEST_F(ScheduleAdaptersTest, TypedChainsMoveTheBytesOfAPlainChain) {
  // The same values through a file object stream with flags 4 and through the schedule output
  // stream, whose adapters hold each other by type; file buffers of 7 bytes put most values
  // across a buffer's edge.
  std::vector<char> plain_buffer(7), typed_buffer(7), read_buffer(7);
  const std::string plain = dir_.File("plain"), typed = dir_.File("typed");
  auto buffered = [](std::vector<char>& buffer, const std::string& name, int mode) {
    auto* file = new fstream();
    file->rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file->open(name.c_str(), mode);
    return file;
  };
  {
    CFileObjectStream out(buffered(plain_buffer, plain, ios::out | ios::binary), kChainByteOrder);
    WriteEveryKind(out);
  }
  {
    CScheduleOutputStream out(buffered(typed_buffer, typed, ios::out | ios::binary));
    WriteEveryKind(out);
    out.Commit();
    EXPECT_TRUE(out.Ok());
  }
  ASSERT_EQ(kxtest::Hex(kxtest::ReadFile(typed)), kxtest::Hex(kxtest::ReadFile(plain)));

  CScheduleInputStream in(buffered(read_buffer, typed, ios::in | ios::nocreate | ios::binary));
  char c = 0;
  unsigned char uc = 0;
  short s = 0;
  unsigned short us = 0;
  int i = 0;
  unsigned int ui = 0;
  __int64 l = 0;
  std::uint64_t ul = 0;
  bool t = false, f = true;
  float fl = 0;
  double d = 0;
  std::string text, empty = "x";
  os_time time;
  os_time_and_date stamp;
  CQORAddress address(0);
  in >> c >> uc >> s >> us >> i >> ui >> l >> ul >> t >> f >> fl >> d >> text >> empty >> time >> stamp >> address;
  EXPECT_TRUE(in.Good());
  EXPECT_EQ(in.ReadAdapter().Consumed(), kxtest::ReadFile(plain).size());
  EXPECT_EQ(c, 'c');
  EXPECT_EQ(uc, 0xfe);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(us, 0xabcd);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(ui, 0x01020304u);
  EXPECT_EQ(l, -4);
  EXPECT_EQ(ul, std::uint64_t{0x0102030405060708});
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  EXPECT_EQ(fl, 1.5f);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(text, "text");
  EXPECT_EQ(empty, "");
  EXPECT_EQ(time.microseconds(), 250u);
  EXPECT_EQ(stamp.date().julian_day(), 2460384);
  EXPECT_EQ(&stamp.time_zone(), &os_time_zone::greenwich());
  EXPECT_TRUE(address == CQORAddress(0x0a000001, QOR_PROT_IP));
  unsigned char past = 7;
  in >> past;
  EXPECT_EQ(past, 7);
  EXPECT_FALSE(in.Ok());
}

TEST_F(ScheduleAdaptersTest, TypedChainsTakeNoCollar) {
  // A collar would put an adapter of another type under the typed ones: the stream stays as
  // it is and keeps working.
  os_event_semaphore tick;
  CScheduleOutputStream out(new fstream(File().c_str(), ios::out | ios::binary));
  EXPECT_EQ(out.SetBandwidthLimit(100, 1, tick), 0);
  EXPECT_FALSE(out.BandwidthLimited());
  EXPECT_EQ(out.RemoveBandwidthLimit(), 0);
  out << static_cast<unsigned short>(1);
  out.Commit();
  EXPECT_TRUE(out.Ok());
  EXPECT_EQ(kxtest::Hex(kxtest::ReadFile(File())), "00 01");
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
