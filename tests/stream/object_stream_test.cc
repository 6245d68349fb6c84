// The object stream itself: chain construction by flags, forwarding of state and control,
// streaming objects (with their flushes), the fail flag, and a stream with no medium.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "stream/adapter.h"
#include "stream/binary_stream_adapter.h"
#include "stream/file_object_stream.h"
#include "stream/ndr_adapter.h"
#include "stream/no_medium_adapter.h"
#include "stream/streamable_object.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"
#include "stream/tick_source.h"
#include "toolkit/os_event_semaphore.h"

namespace {

using kxtest::Hex;
using kxtest::StreamBytes;
using kxtest::StreamRead;
using kxtest::Unhex;

// A bottom adapter that records the control calls reaching it and answers state as told.
class SpyAdapter : public CNoMediumAdapter {
 public:
  // The kind is part of the entry, so a test can tell a flush after writing from one after
  // reading.
  void Flush(int kind) override { calls.push_back("Flush" + std::to_string(kind)); }
  void Reset() override { calls.push_back("Reset"); }
  bool Ok() override { return ok; }
  bool Good() override { return ok && !eof; }
  // The end counts only while `ok` holds, so a failed spy answers false to Good and Eof alike.
  bool Eof() override { return ok && eof; }
  bool Connected() override { return ok; }

  std::vector<std::string> calls;
  bool ok = true;
  bool eof = false;
};

// An object stream over a given bottom adapter.
class StreamOver : public CObjectStream {
 public:
  // The bottom has to be in m_pAdapter before BuildAdapterChain runs, which puts the adapters
  // chosen by the flags over it.
  StreamOver(CAdapter* bottom, int flags) {
    m_nChainFlags = static_cast<std::uint16_t>(flags);
    m_pAdapter = bottom;
    BuildAdapterChain(flags);
  }
};

class Fields : public CStreamableObject {
 public:
  void QORWrite(CObjectStream* s) const override { *s << a << b; }
  // The same order as the write, since no framing marks the fields.
  void QORRead(CObjectStream* s) override { *s >> a >> b; }
  unsigned short a = 0;
  std::string b;
};

TEST(ObjectStream, FlagsChooseTheChain) {
  kxtest::TempDir dir;
  for (int flags : {0, kChainByteOrder}) {
    CFileObjectStream s(new std::fstream(dir.File("f"), std::ios::out | std::ios::binary), flags);
    EXPECT_EQ(s.ChainFlags(), flags);
    CAdapter* top = s.TopAdapter();
    if (flags == 0) {
      // Without flags nothing stands over the bottom, so the top adapter is the binary stream
      // adapter itself.
      EXPECT_NE(dynamic_cast<CBinaryStreamAdapter*>(top), nullptr);
    } else {
      // Asserted, because the next line goes on through `top`.
      ASSERT_NE(dynamic_cast<CNDRAdapter*>(top), nullptr);
      EXPECT_NE(dynamic_cast<CBinaryStreamAdapter*>(top->Next()), nullptr);
    }
  }
}

TEST(ObjectStream, NewStreamState) {
  kxtest::TempDir dir;
  CFileObjectStream s(new std::fstream(dir.File("f"), std::ios::out | std::ios::binary));
  EXPECT_EQ(s.ChainFlags(), kDefaultChainFlags);
  EXPECT_FALSE(s.bIsFail());
  EXPECT_FALSE(s.BandwidthLimited());
  EXPECT_EQ(s.GetSessionKey(), 0u);
  EXPECT_TRUE(s.Ok());
  EXPECT_TRUE(s.Good());
  EXPECT_TRUE(s.Connected());
  EXPECT_FALSE(s.Eof());
}

// State comes from the bottom however many adapters stand over it, also with a bandwidth
// collar put over the bottom, and after the collar is taken out again.
TEST(ObjectStream, StateAndControlForwardThroughTheChainToTheBottom) {
  // The collar's meter needs a ticking event while it lives.
  os_event_semaphore tick(false);
  CTickSource ticks(tick, std::chrono::microseconds(1000));
  for (int flags : {kChainByteOrder, kChainCompression | kChainByteOrder}) {
    // 0 is no collar, 1 a collar in place, 2 a collar put in and taken out again.
    for (int collar : {0, 1, 2}) {
      SCOPED_TRACE("flags " + std::to_string(flags) + ", collar " + std::to_string(collar));
      auto* spy = new SpyAdapter;
      StreamOver s(spy, flags);
      if (collar >= 1) { ASSERT_EQ(s.SetBandwidthLimit(100, 1, tick), 0); }
      if (collar == 2) { ASSERT_EQ(s.RemoveBandwidthLimit(), 0); }
      s.Flush(7);
      s.Reset();
      // Stops the test before back() is called on an empty vector, which would be undefined.
      ASSERT_FALSE(spy->calls.empty());
      EXPECT_EQ(spy->calls.back(), "Reset");
      EXPECT_TRUE(s.Good());
      // At the end but not failed: Eof turns true and Good false, while Ok would still hold.
      spy->eof = true;
      EXPECT_TRUE(s.Eof());
      EXPECT_FALSE(s.Good());
      spy->ok = false;
      EXPECT_FALSE(s.Ok());
      EXPECT_FALSE(s.Connected());
      // Eof goes back to false although `eof` is still set, because failure comes first in the
      // spy's answer.
      EXPECT_FALSE(s.Eof());
      EXPECT_FALSE(s.TopAdapter()->Next()->Ok()) << "an adapter in the middle asks the bottom too";
    }
  }
}

TEST(ObjectStream, StreamingAnObjectFlushesAfterIt) {
  auto* spy = new SpyAdapter;
  StreamOver s(spy, kChainByteOrder);
  Fields f;
  // The base class has no fields, yet streaming it still brings a flush.
  CStreamableObject nothing;
  s << f << nothing;
  s >> f;
  // One flush per object, in order: kind 2 after each of the two writes, kind 1 after the read.
  EXPECT_EQ(spy->calls, (std::vector<std::string>{"Flush2", "Flush2", "Flush1"}));
}

TEST(ObjectStream, ObjectWritesItsFieldsWithNoFraming) {
  // With the byte order adapter the short is 01 02, then the string follows as 00 02 61 62, with
  // no object header or length between them.
  Fields f;
  f.a = 0x0102;
  f.b = "ab";
  EXPECT_EQ(Hex(StreamBytes([&](CObjectStream& s) { s << f; })), "01 02 00 02 61 62");
  EXPECT_EQ(Hex(StreamBytes([&](CObjectStream& s) { s << CStreamableObject(); })), "");
  Fields back;
  EXPECT_TRUE(StreamRead(Unhex("01 02 00 02 61 62"), [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(back.a, 0x0102);
  EXPECT_EQ(back.b, "ab");
}

TEST(ObjectStream, FailFlagIsOnlyAMark) {
  bool was_fail = true;
  bool after_eof = true;
  // One byte cannot fill an unsigned int, so the read fails the stream, yet bIsFail stays false:
  // the mark is set by Fail and cleared by ResetFail, apart from the state that Ok reports.
  StreamRead(Unhex("01"), [&](CObjectStream& s) {
    was_fail = s.bIsFail();
    unsigned int value = 0;
    s >> value;  // runs past the end
    after_eof = s.bIsFail();
    s.Fail();
    EXPECT_TRUE(s.bIsFail());
    s.ResetFail();
    EXPECT_FALSE(s.bIsFail());
  });
  EXPECT_FALSE(was_fail);
  EXPECT_FALSE(after_eof);

  // Setting it changes nothing about reading and writing.
  const std::string bytes = StreamBytes([](CObjectStream& s) {
    s.Fail();
    s << 1u;
    EXPECT_TRUE(s.Good());
  });
  EXPECT_EQ(Hex(bytes), "00 00 00 01");
}

TEST(ObjectStream, StreamWithoutMediumIsSafeAndNeverOk) {
  for (int flags : {0, kChainByteOrder}) {
    // Built directly from flags, with no bottom given. Writes go nowhere, and reads leave 5 and
    // "keep" as they were.
    CObjectStream s(flags);
    unsigned int value = 5;
    std::string text = "keep";
    s << 1u << std::string("x") << true;
    s >> value >> text;
    s.Flush(2);
    s.Reset();
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(text, "keep");
    EXPECT_FALSE(s.Ok());
    EXPECT_FALSE(s.Good());
    // Eof is false as well, so a loop that waits for Eof alone would not end on such a stream;
    // test Good or Ok.
    EXPECT_FALSE(s.Eof());
    EXPECT_FALSE(s.Connected());
  }
}

}  // namespace
