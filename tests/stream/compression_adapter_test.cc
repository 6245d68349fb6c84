// The compression adapter holds the compression stage's place and changes nothing: every
// operation reaches the next adapter as the same operation, and a stream with chain flag 1
// writes and reads exactly the bytes of the same stream without it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mem/buffer.h"
#include "stream/compression_adapter.h"
#include "stream/ndr_adapter.h"
#include "stream/streamable_object.h"
#include "tests/stream/recording_adapter.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"
#include "types/qor_path.h"

namespace {

using kxtest::RecordingAdapter;

class Sample : public CStreamableObject {
 public:
  void QORWrite(CObjectStream* s) const override {
    *s << c << u8 << i16 << u16 << i32 << u32 << i64 << u64 << f << d << flag << text << path
       << blob;
  }
  void QORRead(CObjectStream* s) override {
    *s >> c >> u8 >> i16 >> u16 >> i32 >> u32 >> i64 >> u64 >> f >> d >> flag >> text >> path >>
        blob;
  }
  char c = 'k';
  unsigned char u8 = 200;
  short i16 = -300;
  unsigned short u16 = 60000;
  int i32 = -70000;
  unsigned int u32 = 4000000000u;
  __int64 i64 = -5000000000ll;
  std::uint64_t u64 = 0xfedcba9876543210ull;
  float f = 0.5f;
  double d = -1e300;
  bool flag = true;
  std::string text = "compressed? no";
  CQORPath path = CQORPath("D:\\share\\x", false);
  CBuffer blob = CBuffer(5u);
};

TEST(CompressionAdapter, FlagsFiveWriteAndReadTheBytesOfFlagsFour) {
  Sample sample;
  std::memcpy(sample.blob.Data(), "\x01\x02\x03\x04\x05", 5);
  const auto write = [&](CObjectStream& s) { s << sample << sample; };
  const std::string with_byte_order = kxtest::StreamBytes(write, kChainByteOrder);
  EXPECT_EQ(kxtest::StreamBytes(write, kChainCompression | kChainByteOrder), with_byte_order);
  EXPECT_EQ(kxtest::StreamBytes(write, kChainCompression), kxtest::StreamBytes(write, 0));

  Sample back;
  back.c = 0;
  back.text.clear();
  EXPECT_TRUE(kxtest::StreamRead(with_byte_order, [&](CObjectStream& s) { s >> back; },
                                 kChainCompression | kChainByteOrder));
  EXPECT_EQ(back.c, sample.c);
  EXPECT_EQ(back.u64, sample.u64);
  EXPECT_EQ(back.d, sample.d);
  EXPECT_EQ(back.text, sample.text);
  EXPECT_EQ(back.path.Text(), sample.path.Text());
  EXPECT_TRUE(back.blob == sample.blob);
}

TEST(CompressionAdapter, EveryOperationReachesTheNextAsItself) {
  auto* bottom = new RecordingAdapter(std::string(64, '\x01'));
  auto log = bottom->shared_log();
  CCompressionAdapter a(bottom);
  CBuffer b(3u);
  a << 'c' << static_cast<unsigned char>(1) << true << static_cast<short>(2)
    << static_cast<unsigned short>(3) << 4 << 5u << 6.0f << static_cast<__int64>(7)
    << static_cast<std::uint64_t>(8) << 9.0 << b;
  a.RawWrite("twenty bytes of data", 20);
  char c;
  unsigned char uc;
  bool flag;
  short s;
  unsigned short us;
  int i;
  unsigned int u;
  float f;
  __int64 ll;
  std::uint64_t ull;
  double d;
  char raw[7];
  a >> c >> uc >> flag >> s >> us >> i >> u >> f >> ll >> ull >> d >> b;
  a.RawRead(raw, 7);

  std::vector<std::string> ops;
  std::vector<std::size_t> sizes;
  for (const auto& call : log->Calls()) {
    ops.push_back(call.op);
    sizes.push_back(call.bytes);
  }
  EXPECT_EQ(ops, (std::vector<std::string>{
                     "i8",  "u8",  "bool", "i16", "u16", "i32", "u32", "f32", "i64", "u64",
                     "f64", "buffer", "raw", ">i8", ">u8", ">bool", ">i16", ">u16", ">i32",
                     ">u32", ">f32", ">i64", ">u64", ">f64", ">buffer", ">raw"}));
  EXPECT_EQ(sizes[12], 20u);  // one raw write of all 20 bytes
  EXPECT_EQ(log->Written().substr(log->Written().size() - 20), "twenty bytes of data");
}

TEST(CompressionAdapter, StateAndControlPassThrough) {
  auto* bottom = new RecordingAdapter;
  auto log = bottom->shared_log();
  CCompressionAdapter a(bottom);
  a.Flush(kFlushAfterWrite);
  a.Reset();
  EXPECT_TRUE(a.Ok());
  bottom->SetFailed();
  EXPECT_FALSE(a.Ok());
  EXPECT_FALSE(a.Good());
  ASSERT_EQ(log->Calls().size(), 2u);
  EXPECT_EQ(log->Calls()[0].op, "Flush2");
  EXPECT_EQ(log->Calls()[1].op, "Reset");
}

}  // namespace
