// ConvertFile and the layout walk in one process: byte-exact output against bytes built by
// hand, every kind of damage refused with the field and offset named, and the truncation of a
// file at every byte offset.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/schedule_layout.h"
#include "convert/schedule_stream.h"
#include "gtest/gtest.h"
#include "platform/crt/classic_fstream.h"
#include "tests/convert/schedule_bytes.h"
#include "tests/support/test_support.h"
#include "toolkit/os_time_toolkit.h"

namespace {

using kxtest::sched::Bytes;
using kxtest::sched::Encode;
using kxtest::sched::Example;
using kxtest::sched::Layout;
using kxtest::sched::Schedule;
namespace sched = kxtest::sched;

class ConvertFileTest : public ::testing::Test {
 protected:
  struct Outcome {
    int result;
    ScheduleFailure failure;
    std::string out;
  };

  Outcome Run(const std::string& input) {
    kxtest::WriteFile(In(), input);
    Outcome o;
    o.result = ConvertFile(In(), Out(), &o.failure);
    o.out = kxtest::ReadFile(Out());
    EXPECT_EQ(kxtest::ReadFile(In()), input) << "the input file was changed";
    return o;
  }

  // Walks `bytes` in a layout; true when well-formed, else the failure.
  template <class Sink>
  bool Walk(const std::string& bytes, ScheduleLayout layout, Sink& sink, ScheduleFailure* failure,
            std::uint64_t* consumed = nullptr) {
    kxtest::WriteFile(In(), bytes);
    CScheduleInputStream input(new fstream(In().c_str(), ios::in | ios::nocreate | ios::binary));
    EXPECT_TRUE(input.Good());
    ScheduleStreamSource source(input, layout);
    bool ok = WalkSchedule(source, sink);
    *failure = source.Failure();
    if (consumed != nullptr) *consumed = source.Consumed();
    return ok;
  }

  std::string In() const { return dir_.File("in.sts"); }
  std::string Out() const { return dir_.File("out.sts"); }

  os_time_toolkit toolkit_;
  kxtest::TempDir dir_;
};

TEST_F(ConvertFileTest, ConvertsEveryFieldByteForByte) {
  const Schedule s = Example();
  const Bytes old_bytes = Encode(s, Layout::kOld);
  const Bytes new_bytes = Encode(s, Layout::kNew);
  Outcome o = Run(old_bytes.data);
  ASSERT_EQ(o.result, 0) << o.failure.field << ": " << o.failure.reason;
  EXPECT_EQ(kxtest::Hex(o.out), kxtest::Hex(new_bytes.data));
  EXPECT_EQ(o.out.size(), old_bytes.data.size() + 2 * sched::PathRecordCount(s));
}

TEST_F(ConvertFileTest, SmallShapes) {
  Schedule header_only;
  header_only.header = "h";
  header_only.number = 7;
  Schedule empty_text;  // empty header text, number 0, no entries: 00 00 00 00 00 00 00 00
  Schedule one_empty_entry;
  one_empty_entry.header = "x";
  one_empty_entry.entries.resize(1);
  Schedule widest = Example();
  widest.entries.resize(1);
  widest.entries[0].paths.resize(1);
  for (const Schedule* s : {&header_only, &empty_text, &one_empty_entry, &widest}) {
    const std::string old_bytes = Encode(*s, Layout::kOld).data;
    Outcome o = Run(old_bytes);
    ASSERT_EQ(o.result, 0) << kxtest::Hex(old_bytes) << " " << o.failure.field << ": " << o.failure.reason;
    EXPECT_EQ(kxtest::Hex(o.out), kxtest::Hex(Encode(*s, Layout::kNew).data));
  }
  EXPECT_EQ(kxtest::Hex(Encode(empty_text, Layout::kOld).data), "00 00 00 00 00 00 00 00");
}

TEST_F(ConvertFileTest, BytesAfterTheLastEntryAreDropped) {
  const Schedule s = Example();
  for (const std::string& extra : {std::string("\x00", 1), std::string("garbage after the end"),
                                   Encode(s, Layout::kOld).data}) {
    Outcome o = Run(Encode(s, Layout::kOld).data + extra);
    ASSERT_EQ(o.result, 0) << o.failure.field << ": " << o.failure.reason;
    EXPECT_EQ(o.out, Encode(s, Layout::kNew).data);
  }
}

TEST_F(ConvertFileTest, ObjectStreamBoolsAreWrittenBackAsZeroOrOne) {
  Schedule s = Example();
  Bytes old_bytes = Encode(s, Layout::kOld);
  old_bytes.Put("e0.entry flag", 0, 0x01000000, 4);
  old_bytes.Put("e0.p0.xform flag", 0, 2, 4);
  Outcome o = Run(old_bytes.data);
  ASSERT_EQ(o.result, 0) << o.failure.field << ": " << o.failure.reason;
  EXPECT_EQ(o.out, Encode(s, Layout::kNew).data);  // the model has 1 in both places
}

TEST_F(ConvertFileTest, TruncatedAtEveryByteIsRefused) {
  Schedule s = Example();
  s.entries.resize(2);
  const std::string whole = Encode(s, Layout::kOld).data;
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    Outcome o = Run(whole.substr(0, cut));
    ASSERT_EQ(o.result, -1) << "cut at " << cut;
    EXPECT_FALSE(o.failure.field.empty()) << "cut at " << cut;
    EXPECT_LE(o.failure.offset, cut);
  }
}

TEST_F(ConvertFileTest, DamagedFieldsAreRefusedAndNamed) {
  const Schedule s = Example();
  for (const sched::Damage& d : sched::kDamages) {
    SCOPED_TRACE(d.what);
    Bytes bytes = Encode(s, Layout::kOld);
    bytes.Put(d.mark, d.offset, d.value, d.width);
    Outcome o = Run(bytes.data);
    EXPECT_EQ(o.result, -1);
    if (d.field[0] != '\0') {
      EXPECT_EQ(o.failure.field, d.field);
    }
    EXPECT_NE(o.failure.reason.find(d.reason), std::string::npos) << o.failure.reason;
    EXPECT_LE(o.failure.offset, bytes.data.size());
  }
}

TEST_F(ConvertFileTest, FailureOffsetIsWhereTheFieldStarts) {
  const Schedule s = Example();
  Bytes bytes = Encode(s, Layout::kOld);
  bytes.Put("e0.p1.path time stamp", 0, 0x00010000, 4);
  Outcome o = Run(bytes.data);
  ASSERT_EQ(o.result, -1);
  EXPECT_EQ(o.failure.offset, bytes.At("e0.p1.path time stamp"));
  EXPECT_EQ(o.failure.field, "entry 0, path 1: path time stamp");

  const Bytes intact = Encode(s, Layout::kOld);
  o = Run(intact.data.substr(0, intact.At("e1") + 3));
  ASSERT_EQ(o.result, -1);
  EXPECT_EQ(o.failure.field, "entry 1: first address");
  EXPECT_EQ(o.failure.offset, bytes.At("e1"));
}

TEST_F(ConvertFileTest, AlreadyConvertedFileIsRefused) {
  // A new-layout file read as old is two bytes out of step after the first widened value.
  const std::string new_bytes = Encode(Example(), Layout::kNew).data;
  Outcome o = Run(new_bytes);
  EXPECT_EQ(o.result, -1);
  EXPECT_FALSE(o.failure.field.empty());
}

TEST_F(ConvertFileTest, MissingInputOrUnwritableOutputFails) {
  ScheduleFailure failure;
  EXPECT_EQ(ConvertFile(dir_.File("absent.sts"), Out(), &failure), -1);
  EXPECT_TRUE(failure.field.empty());
  kxtest::WriteFile(In(), Encode(Example(), Layout::kOld).data);
  EXPECT_EQ(ConvertFile(In(), dir_.File("no/such/dir/out.sts"), &failure), -1);
  EXPECT_EQ(ConvertFile(In(), dir_.Path(), &failure), -1);  // a directory
}

TEST_F(ConvertFileTest, ConvertUsesTheTemporaryName) {
  const Schedule s = Example();
  kxtest::WriteFile(In(), Encode(s, Layout::kOld).data);
  gTmpFileName = dir_.File("tmp.sts");
  EXPECT_EQ(Convert(In()), 0);
  EXPECT_EQ(kxtest::ReadFile(gTmpFileName), Encode(s, Layout::kNew).data);
  EXPECT_EQ(kxtest::ReadFile(In()), Encode(s, Layout::kOld).data);
  gTmpFileName.clear();
}

TEST_F(ConvertFileTest, WalkInEitherLayoutTakesEveryField) {
  const Schedule s = Example();
  const std::size_t paths = sched::PathRecordCount(s);
  for (Layout layout : {Layout::kOld, Layout::kNew}) {
    const Bytes bytes = Encode(s, layout);
    ScheduleCountingSink sink;
    ScheduleFailure failure;
    std::uint64_t consumed = 0;
    ASSERT_TRUE(Walk(bytes.data + "tail", layout == Layout::kOld ? ScheduleLayout::kOld : ScheduleLayout::kNew,
                     sink, &failure, &consumed))
        << failure.field << ": " << failure.reason;
    EXPECT_EQ(consumed, bytes.data.size());
    EXPECT_EQ(static_cast<std::size_t>(sink.widened), paths);
    // Header 3, entry 16 besides its paths, path record 5 besides the widened value.
    EXPECT_EQ(static_cast<std::size_t>(sink.fields), 3 + 16 * s.entries.size() + 5 * paths);
  }
}

TEST_F(ConvertFileTest, NewLayoutWalkWidensNothing) {
  Schedule s = Example();
  s.entries.resize(1);
  s.entries[0].paths.resize(1);
  s.entries[0].paths[0].widened = 0xFFFF;
  Bytes bytes = Encode(s, Layout::kNew);
  bytes.Put("e0.p0.widened value", 0, 0x00ABCDEF, 4);  // more than 16 bits: only the new layout holds it
  ScheduleCountingSink sink;
  ScheduleFailure failure;
  ASSERT_TRUE(Walk(bytes.data, ScheduleLayout::kNew, sink, &failure)) << failure.reason;
  EXPECT_EQ(sink.last_widened, 0x00ABCDEFu);
}

TEST(DescribeFieldTest, NamesEntryAndPath) {
  EXPECT_EQ(DescribeField({"entry count", -1, -1}), "entry count");
  EXPECT_EQ(DescribeField({"entry flag", 3, -1}), "entry 3: entry flag");
  EXPECT_EQ(DescribeField({"widened value", 0, 12}), "entry 0, path 12: widened value");
}

}  // namespace
