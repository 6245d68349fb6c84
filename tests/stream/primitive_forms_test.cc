// Byte forms of every primitive through file object streams with chain flags 0 (host order,
// little-endian) and 4 (network order), each read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "stream/file_object_stream.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"

namespace {

using kxtest::Hex;
using kxtest::StreamBytes;
using kxtest::StreamRead;
using kxtest::Unhex;

struct PrimitiveCase {
  const char* name;
  std::function<void(CObjectStream&)> write;
  // Reads one value back and tells whether it equals the value written.
  std::function<bool(CObjectStream&)> read_back;
  const char* flags0;
  const char* flags4;
};

template <typename T>
PrimitiveCase Case(const char* name, T value, const char* flags0, const char* flags4) {
  return {name, [value](CObjectStream& s) { s << value; },
          [value](CObjectStream& s) {
            T got{};
            s >> got;
            return std::memcmp(&got, &value, sizeof value) == 0;
          },
          flags0, flags4};
}

const PrimitiveCase kCases[] = {
    Case<char>("char", 'A', "41", "41"),
    Case<unsigned char>("unsigned char", 0xFE, "fe", "fe"),
    Case<short>("short -2", -2, "fe ff", "ff fe"),
    Case<unsigned short>("unsigned short 0x0102", 0x0102, "02 01", "01 02"),
    Case<unsigned short>("unsigned short 1", 1, "01 00", "00 01"),
    Case<int>("int -2", -2, "fe ff ff ff", "ff ff ff fe"),
    Case<int>("int min", std::numeric_limits<int>::min(), "00 00 00 80", "80 00 00 00"),
    Case<unsigned int>("unsigned int 0x01020304", 0x01020304u, "04 03 02 01", "01 02 03 04"),
    Case<unsigned int>("unsigned int 1", 1u, "01 00 00 00", "00 00 00 01"),
    Case<__int64>("__int64 -2", -2, "fe ff ff ff ff ff ff ff", "ff ff ff ff ff ff ff fe"),
    Case<std::uint64_t>("unsigned __int64 1", 1, "01 00 00 00 00 00 00 00",
                        "00 00 00 00 00 00 00 01"),
    Case<std::uint64_t>("unsigned __int64 0x0102030405060708", 0x0102030405060708ull,
                        "08 07 06 05 04 03 02 01", "01 02 03 04 05 06 07 08"),
    Case<float>("float 1.5", 1.5f, "00 00 c0 3f", "3f c0 00 00"),
    Case<double>("double -2.0", -2.0, "00 00 00 00 00 00 00 c0", "c0 00 00 00 00 00 00 00"),
    Case<double>("double NaN", std::numeric_limits<double>::quiet_NaN(), "00 00 00 00 00 00 f8 7f",
                 "7f f8 00 00 00 00 00 00"),
    // The object stream's bool travels as an unsigned int.
    Case<bool>("bool true", true, "01 00 00 00", "00 00 00 01"),
    Case<bool>("bool false", false, "00 00 00 00", "00 00 00 00"),
};

class PrimitiveForms : public testing::TestWithParam<int> {};

TEST_P(PrimitiveForms, BytesAndReadBack) {
  const int flags = GetParam();
  for (const PrimitiveCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string expected = Unhex(flags == 0 ? c.flags0 : c.flags4);
    EXPECT_EQ(Hex(StreamBytes(c.write, flags)), Hex(expected));
    bool equal = false;
    EXPECT_TRUE(StreamRead(expected, [&](CObjectStream& s) { equal = c.read_back(s); }, flags));
    EXPECT_TRUE(equal);
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, PrimitiveForms, testing::Values(0, kChainByteOrder),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Flags" + std::to_string(info.param);
                         });

TEST(PrimitiveForms, WritingLeavesTheCallersValueAlone) {
  unsigned int u = 0x01020304;
  __int64 w = 0x0102030405060708;
  double d = 1.25;
  StreamBytes([&](CObjectStream& s) { s << u << w << d; });
  EXPECT_EQ(u, 0x01020304u);
  EXPECT_EQ(w, 0x0102030405060708);
  EXPECT_EQ(d, 1.25);
}

TEST(PrimitiveForms, ObjectStreamBoolReadsAnyNonzeroAsTrue) {
  bool value = false;
  EXPECT_TRUE(StreamRead(Unhex("00 01 00 00"), [&](CObjectStream& s) { s >> value; }));
  EXPECT_TRUE(value);
  EXPECT_TRUE(StreamRead(Unhex("00 00 00 00"), [&](CObjectStream& s) { s >> value; }));
  EXPECT_FALSE(value);
}

TEST(PrimitiveForms, ObjectStreamBoolKeepsItsValueWhenTheReadFails) {
  for (bool before : {false, true}) {
    bool value = before;
    EXPECT_FALSE(StreamRead(Unhex("00 00"), [&](CObjectStream& s) { s >> value; }));
    EXPECT_EQ(value, before);
  }
}

TEST(PrimitiveForms, SequenceHasNoPaddingBetweenValues) {
  const std::string bytes = StreamBytes([](CObjectStream& s) {
    s << 'x' << static_cast<unsigned short>(0x0102) << 7u << static_cast<unsigned char>(9);
  });
  EXPECT_EQ(Hex(bytes), "78 01 02 00 00 00 07 09");
}

}  // namespace
