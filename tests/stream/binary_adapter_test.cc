// The binary stream adapter over a real file: the adapter bool, short reads, writes after a
// failure, the state queries, Reset, and destruction closing the file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mem/buffer.h"
#include "stream/binary_stream_adapter.h"
#include "stream/file_object_stream.h"
#include "stream/ndr_adapter.h"
#include "tests/support/test_support.h"

namespace {

using kxtest::Hex;
using kxtest::Unhex;

constexpr auto kInOut = std::ios::in | std::ios::out | std::ios::binary;

class BinaryAdapterTest : public testing::Test {
 protected:
  // An adapter over the file holding `bytes`, opened for reading and writing.
  std::unique_ptr<CBinaryStreamAdapter> Over(const std::string& bytes) {
    kxtest::WriteFile(path_, bytes);
    return std::make_unique<CBinaryStreamAdapter>(new std::fstream(path_, kInOut));
  }
  std::string Contents() const { return kxtest::ReadFile(path_); }

  kxtest::TempDir dir_;
  std::string path_ = dir_.File("data.bin");
};

TEST_F(BinaryAdapterTest, AdapterBoolIsItsByteFourTimes) {
  {
    auto a = Over("");
    *a << true << false;
  }
  EXPECT_EQ(Hex(Contents()), "01 01 01 01 00 00 00 00");
}

TEST_F(BinaryAdapterTest, AdapterBoolReadKeepsTheLastByte) {
  struct {
    const char* bytes;
    bool expected;
  } const cases[] = {{"00 00 00 01", true}, {"01 01 01 00", false}, {"01 01 01 01", true},
                     {"00 00 00 00", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto a = Over(Unhex(c.bytes));
    bool value = !c.expected;
    *a >> value;
    EXPECT_EQ(value, c.expected);
    EXPECT_TRUE(a->Ok());
  }
}

TEST_F(BinaryAdapterTest, AdapterBoolThatFailsPartWayKeepsTheLastByteRead) {
  auto a = Over(Unhex("00 01"));
  bool value = false;
  *a >> value;
  EXPECT_TRUE(value);
  EXPECT_FALSE(a->Ok());
}

TEST_F(BinaryAdapterTest, ShortReadKeepsTheBytesFoundAndFailsTheStream) {
  auto a = Over(Unhex("aa bb"));
  unsigned int value = 0x11223344;
  *a >> value;
  EXPECT_EQ(value, 0x1122bbaau);
  EXPECT_FALSE(a->Good());
  EXPECT_FALSE(a->Ok());
  EXPECT_FALSE(a->Eof());
  EXPECT_FALSE(a->Connected());

  unsigned short later = 7;
  char c = 'q';
  std::string raw = "zz";
  *a >> later >> c;
  a->RawRead(raw.data(), 2);
  EXPECT_EQ(later, 7);
  EXPECT_EQ(c, 'q');
  EXPECT_EQ(raw, "zz");
}

TEST_F(BinaryAdapterTest, StateAtTheExactEndIsStillGood) {
  auto a = Over(Unhex("01 00 00 00"));
  unsigned int value = 0;
  *a >> value;
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(a->Ok());
  EXPECT_TRUE(a->Good());
  EXPECT_FALSE(a->Eof());
  EXPECT_EQ(a->BytesAvailable(), 0u);
}

TEST_F(BinaryAdapterTest, WriteAfterFailureChangesNothing) {
  {
    auto a = Over(Unhex("01 02"));
    int value = 0;
    *a >> value;  // fails: only two bytes
    ASSERT_FALSE(a->Ok());
    *a << 5 << 'x' << true;
    a->RawWrite("abc", 3);
    CBuffer b(const_cast<char*>("xyz"), 3);
    *a << b;
    a->Flush(0);
    a->Reset();  // does nothing on a failed stream
    EXPECT_FALSE(a->Ok());
  }
  EXPECT_EQ(Hex(Contents()), "01 02");
}

TEST_F(BinaryAdapterTest, BufferMovesItsBytesWithoutALength) {
  {
    auto a = Over("");
    CBuffer empty(0);
    CBuffer three(const_cast<char*>("\xaa\xbb\xcc"), 3);
    *a << empty << three;
  }
  EXPECT_EQ(Hex(Contents()), "aa bb cc");
  auto a = Over(Unhex("01 02 03"));
  CBuffer into(2);
  *a >> into;
  EXPECT_EQ(Hex(std::string(static_cast<char*>(into.Data()), 2)), "01 02");
  EXPECT_EQ(a->BytesAvailable(), 1u);
}

TEST_F(BinaryAdapterTest, ResetRewindsReadingAndWriting) {
  auto a = Over(Unhex("01 02 03 04 05 06"));
  unsigned short first = 0;
  *a >> first;
  a->Reset();
  unsigned short again = 0;
  *a >> again;
  EXPECT_EQ(again, first);
  a->Reset();
  *a << static_cast<unsigned char>(0xee);
  a->Flush(0);
  EXPECT_EQ(Hex(Contents()), "ee 02 03 04 05 06");
}

TEST_F(BinaryAdapterTest, ValuesAcrossTheEdgesOfASmallFileBuffer) {
  // A 5-byte file buffer: most values start in it and end beyond it, so both the copy within
  // the buffer and the way through its calls are taken, reading and writing, and switching
  // between the two on one file.
  for (std::size_t size : {std::size_t{5}, std::size_t{1} << 16}) {
    SCOPED_TRACE(size);
    kxtest::WriteFile(path_, "");
    std::vector<char> buffer(size);
    auto* file = new std::fstream;
    file->rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file->open(path_, kInOut);
    CBinaryStreamAdapter a(file);
    for (unsigned i = 0; i < 20; ++i) {
      a << static_cast<unsigned short>(0x0102 + i) << 0x03040506u + i << std::uint64_t{0x0708090a0b0c0d0e} + i;
      a.RawWrite("xyz", 3);
    }
    a.Reset();
    for (unsigned i = 0; i < 20; ++i) {
      unsigned short s = 0;
      unsigned int n = 0;
      std::uint64_t w = 0;
      char raw[3] = {};
      a >> s >> n >> w;
      a.RawRead(raw, 3);
      ASSERT_TRUE(a.Good());
      EXPECT_EQ(s, 0x0102 + i);
      EXPECT_EQ(n, 0x03040506u + i);
      EXPECT_EQ(w, std::uint64_t{0x0708090a0b0c0d0e} + i);
      EXPECT_EQ(std::string(raw, 3), "xyz");
    }
    unsigned char past = 0x55;
    a >> past;
    EXPECT_EQ(past, 0x55);
    EXPECT_FALSE(a.Ok());
    EXPECT_EQ(Contents().size(), 20 * (2 + 4 + 8 + 3u));
  }
}

TEST_F(BinaryAdapterTest, SetFailedStopsEverything) {
  auto a = Over(Unhex("01 02 03 04"));
  a->SetFailed();
  EXPECT_FALSE(a->Ok());
  unsigned int value = 9;
  *a >> value;
  EXPECT_EQ(value, 9u);
}

// An fstream that reports when it is destroyed.
class WatchedFile : public std::fstream {
 public:
  WatchedFile(const std::string& path, bool* destroyed) : std::fstream(path, kInOut), destroyed_(destroyed) {}
  ~WatchedFile() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

TEST_F(BinaryAdapterTest, DestroyingTheStreamClosesAndFreesTheFile) {
  for (bool fail_first : {false, true}) {
    SCOPED_TRACE(fail_first ? "failed stream" : "healthy stream");
    kxtest::WriteFile(path_, Unhex("01"));
    const int before = OpenDescriptors();
    bool destroyed = false;
    {
      CFileObjectStream stream(new WatchedFile(path_, &destroyed), kChainByteOrder);
      EXPECT_EQ(OpenDescriptors(), before + 1);
      if (fail_first) {
        unsigned int value = 0;
        stream >> value;
        EXPECT_FALSE(stream.Ok());
      }
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST_F(BinaryAdapterTest, DestructionFlushesWhatWasWritten) {
  {
    CFileObjectStream stream(new std::fstream(path_, std::ios::out | std::ios::binary), 0);
    stream << 0x01020304u;
  }
  EXPECT_EQ(Hex(Contents()), "04 03 02 01");
}

TEST(SwapBytes, ReversesInPlace) {
  struct {
    const char* before;
    const char* after;
  } const cases[] = {{"01 02", "02 01"},
                     {"01 02 03 04", "04 03 02 01"},
                     {"01 02 03 04 05 06 07 08", "08 07 06 05 04 03 02 01"},
                     {"01 02 03", "03 02 01"}};
  for (const auto& c : cases) {
    std::string bytes = Unhex(c.before);
    SwapBytes(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(Hex(bytes), c.after);
  }
  std::string untouched = Unhex("01 02");
  SwapBytes(untouched.data(), 0);
  EXPECT_EQ(Hex(untouched), "01 02");
}

}  // namespace

namespace {

// Every typed read on a stream that has failed leaves its destination as it was, also through
// the byte-order adapter.
TEST(FailedStream, ReadsLeaveEveryDestinationUnchanged) {
  for (int flags : {0, kChainByteOrder}) {
    SCOPED_TRACE(flags);
    kxtest::TempDir dir;
    kxtest::WriteFile(dir.File("f"), kxtest::Unhex("01"));
    CFileObjectStream s(new std::fstream(dir.File("f"), std::ios::in | std::ios::binary), flags);
    int spoil = 0;
    s >> spoil;
    ASSERT_FALSE(s.Ok());
    char c = 'c';
    unsigned char uc = 0xab;
    short sh = -3;
    unsigned short us = 0x1234;
    int i = -5;
    unsigned int ui = 0x01020304;
    __int64 w = -7;
    std::uint64_t uw = 0x0102030405060708;
    float f = 1.5f;
    double d = -2.25;
    bool b = true;
    s >> c >> uc >> sh >> us >> i >> ui >> w >> uw >> f >> d >> b;
    *s.TopAdapter() >> b;
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(uc, 0xab);
    EXPECT_EQ(sh, -3);
    EXPECT_EQ(us, 0x1234);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(ui, 0x01020304u);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(uw, 0x0102030405060708u);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    EXPECT_TRUE(b);
  }
}

}  // namespace
