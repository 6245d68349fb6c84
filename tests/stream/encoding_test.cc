// Stream forms of strings, times, buffers, paths, pairs and lists: byte tables read back, and
// what damaged or truncated input leaves behind.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "mem/buffer.h"
#include "stream/buffer_encoding.h"
#include "stream/container_encoding.h"
#include "stream/file_object_stream.h"
#include "stream/string_encoding.h"
#include "tests/mem/counting_allocator.h"
#include "tests/stream/memory_adapter.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_and_date.h"
#include "toolkit/os_time_toolkit_error.h"
#include "toolkit/os_time_zone.h"
#include "types/qor_path.h"

namespace {

using kxtest::Hex;
using kxtest::StreamBytes;
using kxtest::StreamRead;
using kxtest::Unhex;

// A buffer with no memory becomes an empty string, so a null pointer is not handed to the string
// constructor. Otherwise exactly Size() bytes are taken, zero bytes included.
std::string Bytes(const CBuffer& b) {
  return b.Data() == nullptr ? std::string() : std::string(static_cast<char*>(b.Data()), b.Size());
}

// Writes `value`, checks the bytes, reads them back into a fresh T and returns it.
template <typename T>
T RoundTrip(const T& value, const std::string& expected_hex, T fresh = T(),
            int flags = kChainByteOrder) {
  // The table goes through Unhex and Hex as well, so its spacing does not matter and a mismatch
  // prints both sides in one form.
  EXPECT_EQ(Hex(StreamBytes([&](CObjectStream& s) { s << value; }, flags)),
            Hex(Unhex(expected_hex)));
  // The read starts from the table and not from the bytes just written, so a reader and writer
  // that are wrong in the same way cannot agree. What the caller put in `fresh` has to be replaced
  // by the read.
  EXPECT_TRUE(StreamRead(Unhex(expected_hex), [&](CObjectStream& s) { s >> fresh; }, flags));
  return fresh;
}

// ---- strings

TEST(StringForm, BytesAndReadBack) {
  // flags4 is the form with the byte order adapter, flags0 the form without it in host order. For
  // "ab" the length 2 is 00 02 in the first and 02 00 in the second, while the characters stay the
  // same.
  struct {
    std::string value;
    const char* flags4;
    const char* flags0;
  } const cases[] = {
      {"", "00 00", "00 00"},
      {"ab", "00 02 61 62", "02 00 61 62"},
      {std::string("a\0b", 3), "00 03 61 00 62", "03 00 61 00 62"},
      {"\xff\x80", "00 02 ff 80", "02 00 ff 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags4);
    EXPECT_EQ(RoundTrip(c.value, c.flags4), c.value);
    // The target starts as "old", so the empty case passes only if a zero length clears what was
    // there.
    EXPECT_EQ(RoundTrip(c.value, c.flags0, std::string("old"), 0), c.value);
  }
}

TEST(StringForm, LongestStringReadsBackUnchanged) {
  // The length takes two bytes, and the ff ff checked below shows that the limit is 65535, the
  // largest value they hold. Marked ends let a shifted or shortened read show up.
  std::string longest(kMaxStreamString, 'z');
  longest[0] = 'a';
  longest.back() = 'q';
  const std::string bytes = StreamBytes([&](CObjectStream& s) { s << longest; });
  // Two length bytes and 65535 characters give 65537.
  ASSERT_EQ(bytes.size(), 2 + kMaxStreamString);
  EXPECT_EQ(Hex(bytes.substr(0, 3)), "ff ff 61");
  std::string back;
  EXPECT_TRUE(StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(back, longest);
}

// One character over the limit makes 65536, which two length bytes cannot hold. The string is
// refused before its length goes out, so the output is just the 6b of 'k'.
TEST(StringForm, TooLongStringWritesNothingAndFailsTheStream) {
  bool ok_after = true;
  const std::string bytes = StreamBytes([&](CObjectStream& s) {
    s << 'k' << std::string(kMaxStreamString + 1, 'x');
    // Taken inside the lambda, because StreamBytes returns the bytes and not the stream.
    ok_after = s.Ok();
    s << 'z';  // skipped: the stream has failed
  });
  EXPECT_FALSE(ok_after);
  EXPECT_EQ(Hex(bytes), "6b");
}

TEST(StringForm, DamagedInput) {
  // A length that cannot be read leaves the old value. Once the length is known the string takes
  // that size: for 00 04 61 62 the two bytes that arrived are kept and the other two are zero.
  struct {
    const char* name;
    const char* bytes;
    std::string expected;
    bool ok;
  } const cases[] = {
      {"length cut short", "00", "before", false},
      {"bytes run out", "00 04 61 62", std::string("ab\0\0", 4), false},
      {"nothing at all", "", "before", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value = "before";
    EXPECT_EQ(StreamRead(Unhex(c.bytes), [&](CObjectStream& s) { s >> value; }), c.ok);
    EXPECT_EQ(value, c.expected);
  }
}

// The string operator works on an adapter as well as on a stream. The top adapter swaps the length
// to 00 02, and the one below it writes host order, 02 00.
TEST(StringForm, WorksAtAnyLevelOfTheChain) {
  const std::string bytes = StreamBytes([](CObjectStream& s) {
    *s.TopAdapter() << std::string("hi");
    *s.TopAdapter()->Next() << std::string("hi");
  });
  EXPECT_EQ(Hex(bytes), "00 02 68 69 02 00 68 69");
}

// ---- times

TEST(TimeForm, TimeOfDay) {
  // Hour, minute and second take two bytes each and the last field four, ten in all: 13 is 00 0d
  // and 250 is 00 00 00 fa.
  const os_time t(13, 5, 9, 250);
  EXPECT_EQ(RoundTrip(t, "00 0d 00 05 00 09 00 00 00 fa"), t);
  EXPECT_EQ(RoundTrip(t, "0d 00 05 00 09 00 fa 00 00 00", os_time(), 0), t);
  // The largest value of each field; 999999 is 00 0f 42 3f, which needs the four-byte field.
  const os_time last(23, 59, 59, 999999);
  EXPECT_EQ(RoundTrip(last, "00 17 00 3b 00 3b 00 0f 42 3f"), last);
}

// Hour 13 and minute 5 arrive, then the input ends. The result is neither a mix of new and old
// fields nor the old time, but a default one.
TEST(TimeForm, TimeOfDayCutShortBecomesTheDefault) {
  os_time t(1, 2, 3, 4);
  EXPECT_FALSE(StreamRead(Unhex("00 0d 00 05"), [&](CObjectStream& s) { s >> t; }));
  EXPECT_EQ(t, os_time());
}

// Differs from a time cut short: here the stream has failed before the time is reached, so the
// reads must not touch their targets, not even to reset them.
TEST(TimeForm, ReadOnAFailedStreamLeavesTheValue) {
  os_time t(1, 2, 3, 4);
  os_time_and_date td(os_time(5, 6, 7, 8), os_date(2451544));
  const os_time_and_date td_before = td;
  StreamRead(Unhex("00"), [&](CObjectStream& s) {
    // Four bytes are wanted and one is there, which fails the stream before the two reads under
    // test.
    unsigned int spoil = 0;
    s >> spoil;
    s >> t >> td;
  });
  EXPECT_EQ(t, os_time(1, 2, 3, 4));
  EXPECT_EQ(td, td_before);
  EXPECT_EQ(&td.time_zone(), &os_time_zone::default_zone());
}

TEST(TimeForm, TimeAndDateInUtc) {
  const os_time_and_date utc(os_time(23, 59, 59, 1), os_date(2451544), os_time_zone::greenwich());
  // Four zone bytes, ten bytes of time, then the day number in four: 2451544 is 00 25 68 58. The
  // zone bytes are 01 for Greenwich and 00 for the default zone.
  const os_time_and_date back =
      RoundTrip(utc, "01 01 01 01 00 17 00 3b 00 3b 00 00 00 01 00 25 68 58");
  // Compared by address: the value must refer to the shared zone object, not to an equal one.
  EXPECT_EQ(&back.time_zone(), &os_time_zone::greenwich());
  EXPECT_EQ(back.time(), utc.time());
  EXPECT_EQ(back.date().julian_day(), 2451544);
}

TEST(TimeForm, TimeAndDateInTheDefaultZone) {
  const os_time_and_date local(os_time(13, 5, 9, 250), os_date(2440588));
  // The target starts in Greenwich with another time and day, so zone bytes of zero must actively
  // set the default zone.
  const os_time_and_date back =
      RoundTrip(local, "00 00 00 00 00 0d 00 05 00 09 00 00 00 fa 00 25 3d 8c",
                os_time_and_date(os_time(1, 1, 1, 1), os_date(2440000), os_time_zone::greenwich()));
  EXPECT_EQ(&back.time_zone(), &os_time_zone::default_zone());
  EXPECT_EQ(back.time(), os_time(13, 5, 9, 250));
  EXPECT_EQ(back.date().julian_day(), 2440588);
}

TEST(TimeForm, TimeAndDateCutShortBecomesTheDefault) {
  // The input holds the zone, the hour and the minute. The parts that were read are given up
  // together with the old value.
  os_time_and_date td(os_time(5, 6, 7, 8), os_date(2451544));
  EXPECT_FALSE(StreamRead(Unhex("01 01 01 01 00 17 00 3b"), [&](CObjectStream& s) { s >> td; }));
  EXPECT_EQ(td, os_time_and_date());
}

TEST(TimeForm, FieldsOutOfRangeRaiseTheToolkitError) {
  os_time t;
  // Hour 0x63 is 99. All ten bytes are present, so the error comes from the range and not from a
  // short read, and it passes out through StreamRead.
  EXPECT_THROW(StreamRead(Unhex("00 63 00 00 00 00 00 00 00 00"), [&](CObjectStream& s) { s >> t; }),
               os_time_toolkit_error);
}

// ---- buffers

TEST(BufferForm, BytesAndReadBack) {
  struct {
    std::string bytes;
    const char* flags4;
  } const cases[] = {{"", "00 00 00 00"}, {"\xaa\xbb\xcc", "00 00 00 03 aa bb cc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags4);
    CBuffer value;
    value.AllocateNewBuffer(static_cast<unsigned int>(c.bytes.size()),
                            const_cast<char*>(c.bytes.data()));
    // Starts with four bytes of its own, so the empty case shows that a size of zero replaces
    // them.
    CBuffer back(const_cast<char*>("junk"), 4);
    back = RoundTrip(value, c.flags4, back);
    EXPECT_EQ(Bytes(back), c.bytes);
  }
  CBuffer three;
  three.AllocateNewBuffer(3, const_cast<char*>("\xaa\xbb\xcc"));
  EXPECT_EQ(Hex(StreamBytes([&](CObjectStream& s) { s << three; }, 0)), "03 00 00 00 aa bb cc");
}

// Unlike a string, a buffer keeps no part of what arrived: both the old four bytes and the aa bb
// that were read are gone.
TEST(BufferForm, DamagedInputGivesAnEmptyBuffer) {
  struct {
    const char* name;
    const char* bytes;
  } const cases[] = {{"size cut short", "00 00"}, {"bytes run out", "00 00 00 05 aa bb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBuffer b(4u);
    EXPECT_FALSE(StreamRead(Unhex(c.bytes), [&](CObjectStream& s) { s >> b; }));
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
  }
}

// 4,194,304 bytes, about a thousandth of the size that ff ff ff ff claims.
constexpr std::uint64_t kFewMegabytes = 4u << 20;

TEST(BufferForm, HugeSizeWithFewBytesFailsWithinAFewMegabytes) {
  kxtest::CountingAllocator counter;
  // Declared after the counter, so it is destroyed first and the counter is still there when the
  // allocator is taken out.
  kxtest::ScopedAllocator installed(&counter);
  const std::string bytes = Unhex("ff ff ff ff 01 02 03 04 05");
  // The same nine bytes over two bottoms. A file can tell that five bytes remain; MemoryAdapter
  // answers kUnknownBytesAvailable, so the reader has to find the end by reading.
  for (int bottom = 0; bottom < 2; ++bottom) {
    SCOPED_TRACE(bottom == 0 ? "file" : "medium of unknown length");
    counter.peak = 0;
    CBuffer b;
    bool ok = true;
    if (bottom == 0) {
      ok = StreamRead(bytes, [&](CObjectStream& s) { s >> b; });
    } else {
      kxtest::MemoryStream s(bytes, kChainByteOrder);
      s >> b;
      ok = s.Ok();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_LE(counter.peak, kFewMegabytes);
    // `b` is still in scope here, so a count of zero means the failed read itself gave back its
    // memory, not the destructor.
    EXPECT_EQ(counter.live, 0u);
  }
}

TEST(BufferForm, LargeIntactBufferReadsBackWhateverTheMedium) {
  kxtest::CountingAllocator counter;
  kxtest::ScopedAllocator installed(&counter);
  // Three chunks and 17 bytes, so a read made chunk by chunk crosses several boundaries and ends
  // on a partial chunk.
  std::string payload(3 * kBufferReadChunk + 17, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  CBuffer value;
  value.AllocateNewBuffer(static_cast<unsigned int>(payload.size()), payload.data());
  const std::string bytes = StreamBytes([&](CObjectStream& s) { s << value; });
  ASSERT_EQ(bytes.size(), 4 + payload.size());

  CBuffer from_file;
  EXPECT_TRUE(StreamRead(bytes, [&](CObjectStream& s) { s >> from_file; }));
  EXPECT_TRUE(from_file == value);

  kxtest::MemoryStream memory(bytes, kChainByteOrder);
  CBuffer from_memory;
  memory >> from_memory;
  EXPECT_TRUE(memory.Ok());
  EXPECT_TRUE(from_memory == value);
}

TEST(BufferForm, ReadBufferBytesWithoutMemoryFailsTheStream) {
  kxtest::CountingAllocator counter;
  kxtest::ScopedAllocator installed(&counter);
  kxtest::MemoryStream s(Unhex("01 02 03"));
  CBuffer b;
  // All three bytes are present, and MemoryAdapter fails only on a short read or through
  // SetFailed. The failed stream below therefore comes from ReadBufferBytes reporting the missing
  // memory.
  counter.fail_next = true;
  EXPECT_FALSE(ReadBufferBytes(*s.TopAdapter(), b, 3));
  EXPECT_FALSE(s.Ok());
  EXPECT_EQ(b.Size(), 0u);
}

// ---- paths

TEST(PathForm, BytesAndReadBack) {
  // The text in string form, then four bytes for the slash flag. With the flag false the path
  // holds a backslash, so "C:/a" goes out with 5c in place of 2f.
  struct {
    CQORPath path;
    const char* flags4;
  } const cases[] = {
      {CQORPath("C:/a", true), "00 04 43 3a 2f 61 01 01 01 01"},
      {CQORPath("C:/a", false), "00 04 43 3a 5c 61 00 00 00 00"},
      {CQORPath(true), "00 00 01 01 01 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags4);
    // The target starts with the opposite flag, so a read that leaves the flag alone fails.
    const CQORPath back = RoundTrip(c.path, c.flags4, CQORPath("old", !c.path.FWSlash()));
    EXPECT_EQ(back.Text(), c.path.Text());
    EXPECT_EQ(back.FWSlash(), c.path.FWSlash());
  }
}

TEST(PathForm, TextReadIsConvertedToTheFlagRead) {
  CQORPath p(true);
  // The text arrives as a/b with a zero flag, a pair that a written path would not give; the flag
  // wins and the slash is turned.
  EXPECT_TRUE(StreamRead(Unhex("00 03 61 2f 62 00 00 00 00"), [&](CObjectStream& s) { s >> p; }));
  EXPECT_EQ(p.Text(), "a\\b");
  EXPECT_FALSE(p.FWSlash());
}

// ---- pairs and lists

TEST(ListForm, BytesAndReadBack) {
  // A count of zero must empty the list that held "stale".
  EXPECT_EQ(RoundTrip(std::list<std::string>{}, "00 00 00 00", {"stale"}),
            std::list<std::string>{});
  // A four-byte count, then each element in its own form. The empty string still costs its two
  // length bytes.
  const std::list<std::string> strings{"x", ""};
  EXPECT_EQ(RoundTrip(strings, "00 00 00 02 00 01 78 00 00"), strings);
  const StringPairList pairs{{"a", "b"}, {"", "cd"}};
  EXPECT_EQ(RoundTrip(pairs, "00 00 00 02 00 01 61 00 01 62 00 00 00 02 63 64"), pairs);
  // A group is its pair, then its list of pairs with a count of its own. The second group is two
  // empty strings and a zero count, 2 + 2 + 4 zero bytes.
  const std::list<StringPairGroup> groups{{{"k", "v"}, {{"s", "t"}}}, {{"", ""}, {}}};
  EXPECT_EQ(RoundTrip(groups,
                      "00 00 00 02"
                      " 00 01 6b 00 01 76 00 00 00 01 00 01 73 00 01 74"
                      " 00 00 00 00 00 00 00 00"),
            groups);
}

TEST(ListForm, PairIsFirstThenSecond) {
  const StringPair p{"ab", "c"};
  EXPECT_EQ(RoundTrip(p, "00 02 61 62 00 01 63"), p);
}

// Elements read in full stay, and the one that breaks off is dropped. With count 3, "x" is kept,
// while the next element claims two bytes, gets only 79 and does not appear.
TEST(ListForm, DamagedInputStopsAtTheFirstElementNotReadInFull) {
  struct {
    const char* name;
    const char* bytes;
    std::list<std::string> expected;
  } const cases[] = {
      {"count cut short", "00 00", {}},
      {"huge count, one element", "ff ff ff ff 00 01 78 00", {"x"}},
      {"huge count, nothing after", "ff ff ff ff", {}},
      {"second element cut short", "00 00 00 03 00 01 78 00 02 79", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<std::string> l{"stale"};
    EXPECT_FALSE(StreamRead(Unhex(c.bytes), [&](CObjectStream& s) { s >> l; }));
    EXPECT_EQ(l, c.expected);
  }
}

TEST(ListForm, ReadIntoAFullListReusesItsNodes) {
  const std::string two_pairs = "00 00 00 02 00 01 61 00 01 62 00 00 00 02 63 64";
  const StringPairList expected{{"a", "b"}, {"", "cd"}};
  // Lists of none, one, two and three pairs, read over by two: the list must grow, keep its size
  // and shrink.
  const StringPairList before[] = {
      {}, {{"long stale source text", "x"}}, {{"p", "q"}, {"r", "s"}}, {{"1", "2"}, {"3", "4"}, {"5", "6"}}};
  for (const StringPairList& held : before) {
    SCOPED_TRACE(held.size());
    StringPairList l = held;
    // Addresses are taken from the copy `l`, after copying, because `held` has nodes of its own.
    std::vector<const StringPair*> nodes;
    for (const StringPair& p : l) nodes.push_back(&p);
    EXPECT_TRUE(StreamRead(Unhex(two_pairs), [&](CObjectStream& s) { s >> l; }));
    EXPECT_EQ(l, expected);
    // The nodes the list held come first, in their order; only what it lacked is new.
    auto at = l.begin();
    // Both bounds are needed: the list of three loses its last node, and the shorter ones gain
    // nodes that have no old address.
    for (std::size_t i = 0; i < nodes.size() && at != l.end(); ++i, ++at) EXPECT_EQ(&*at, nodes[i]);
  }
}

TEST(ListForm, HugeCountOfBuffersFailsWithinAFewMegabytes) {
  // A list of buffers whose first buffer also claims a huge size: nothing large is allocated.
  kxtest::CountingAllocator counter;
  kxtest::ScopedAllocator installed(&counter);
  std::list<CBuffer> l;
  CBuffer scratch;
  // Four ff bytes are the count, the next four the size of the first buffer, and three bytes
  // follow. That buffer is not read in full, so it is not added.
  EXPECT_FALSE(StreamRead(Unhex("ff ff ff ff ff ff ff ff 01 02 03"),
                          [&](CObjectStream& s) { ReaderHelper(s, l, scratch); }));
  EXPECT_TRUE(l.empty());
  EXPECT_LE(counter.peak, kFewMegabytes);
}

}  // namespace
