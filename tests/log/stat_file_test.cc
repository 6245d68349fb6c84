// The statistics file: the reader on hand-built files (the ring's wrap between fields, an empty
// ring, short files and every kind of damage), and the writer: rings that wrap many times read
// back in order, the file never passes its limit, damaged or foreign files are refused and left
// as they were, and every state a killed writer can leave reads back to a whole last record.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "log/stat_file.h"
#include "log/stat_file_writer.h"
#include "tests/log/stat_file_store.h"

namespace {

using kxtest::MemoryStatFile;

template <typename T>
std::string Le(T v) {
  std::string s(sizeof(T), '\0');
  StoreLE(reinterpret_cast<unsigned char*>(s.data()), v);
  return s;
}

std::string FileHeader(std::uint32_t start, std::uint64_t end) {
  return Le(start) + std::string(4, '\x11') + Le(end) + std::string(16, '\x22');
}

std::string Record(std::int32_t stamp, const std::string& snapshot) {
  return Le(static_cast<std::uint32_t>(stamp)) + Le(static_cast<std::uint16_t>(snapshot.size())) +
         snapshot;
}

struct Readback {
  long long header = 0;
  std::vector<std::pair<std::int32_t, std::string>> records;
  StatReadStop stop = StatReadStop::kReading;
  std::uint32_t position = 0;
};

Readback ReadAll(StatFileSource& file) {
  Readback r;
  StatFileReader reader;
  r.header = reader.ReadHeader(file);
  // A whole ring of the smallest records in a file of at most a few megabytes: anything
  // longer is a reader that does not stop.
  for (int guard = 0; guard < 1000000; ++guard) {
    const unsigned char* p = reader.Next(file);
    if (p == nullptr) break;
    r.records.emplace_back(reader.TimeStamp(),
                           std::string(reinterpret_cast<const char*>(p), reader.RecordLength()));
  }
  r.stop = reader.Stopped();
  r.position = reader.Position();
  return r;
}

TEST(StatFileReaderTest, RecordsInRingOrderAcrossTheWrap) {
  // Two records at the end of the file, then one at 32: read from the older ones on.
  std::string a = Record(1, "alpha"), b = Record(2, "beta"), c = Record(3, "gamma!");
  std::string body = c + std::string(5, '\x7f');
  std::uint32_t start = 32 + body.size();
  std::string file = FileHeader(start, 32 + c.size()) + body + a + b;
  MemoryStatFile f(file);
  Readback r = ReadAll(f);
  EXPECT_EQ(r.header, 0);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0], std::make_pair(1, std::string("alpha")));
  EXPECT_EQ(r.records[1], std::make_pair(2, std::string("beta")));
  EXPECT_EQ(r.records[2], std::make_pair(3, std::string("gamma!")));
  EXPECT_EQ(r.stop, StatReadStop::kEnd);
}

TEST(StatFileReaderTest, TimeStampEndingAtTheEndOfTheFileHasItsLengthAt32) {
  const std::string snapshot = "snap";
  std::string body = Le(static_cast<std::uint16_t>(snapshot.size())) + snapshot + "pad";
  std::string file = FileHeader(32 + body.size(), 32 + 2 + snapshot.size()) + body +
                     Le(static_cast<std::uint32_t>(-5));
  MemoryStatFile f(file);
  StatFileReader reader;
  ASSERT_EQ(reader.ReadHeader(f), 0);
  const unsigned char* p = reader.Next(f);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reader.TimeStamp(), -5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), reader.RecordLength()), snapshot);
  EXPECT_EQ(reader.LastFields()[0].at, file.size() - 4);
  EXPECT_EQ(reader.LastFields()[1].at, 32u);
  EXPECT_EQ(reader.Next(f), nullptr);
  EXPECT_EQ(reader.Stopped(), StatReadStop::kEnd);
  // The last record stays readable after the end.
  EXPECT_EQ(reader.TimeStamp(), -5);
  EXPECT_EQ(reader.RecordLength(), snapshot.size());
}

TEST(StatFileReaderTest, StartEqualToEndHoldsNoRecord) {
  for (std::uint32_t offset : {32u, 40u, 0u}) {
    MemoryStatFile f(FileHeader(offset, offset) + Record(1, "unread"));
    Readback r = ReadAll(f);
    EXPECT_EQ(r.header, 0);
    EXPECT_TRUE(r.records.empty()) << offset;
    EXPECT_EQ(r.stop, StatReadStop::kEnd) << offset;
  }
}

TEST(StatFileReaderTest, FileShorterThanItsHeaderGivesTheCountAndNoRecord) {
  for (std::size_t size : {0u, 1u, 31u}) {
    MemoryStatFile f(FileHeader(32, 40).substr(0, size));
    StatFileReader reader;
    EXPECT_EQ(reader.ReadHeader(f), static_cast<long long>(size));
    EXPECT_EQ(reader.Header(), nullptr);
    EXPECT_EQ(reader.Next(f), nullptr);
    EXPECT_EQ(reader.Next(f), nullptr);
  }
  MemoryStatFile failing(FileHeader(32, 32));
  failing.FailReads(true);
  StatFileReader reader;
  EXPECT_EQ(reader.ReadHeader(failing), -9);
  EXPECT_EQ(reader.Next(failing), nullptr);
}

TEST(StatFileReaderTest, DamageOrAShortFileEndsTheReadingWhereItIsFound) {
  const std::string one = Record(7, "one"), two = Record(8, "two");  // 9 bytes each
  struct Case {
    const char* what;
    std::string file;
    std::size_t records;        // read before the stop
    StatReadStop stop;
    std::uint32_t stoppedAt;    // the reader's position when it stopped
  } cases[] = {
      // Cut short, or still being written: every whole record, then null.
      {"start beyond the file", FileHeader(500, 41) + one, 0, StatReadStop::kIncomplete, 500},
      {"end beyond the file", FileHeader(32, 500) + one, 1, StatReadStop::kIncomplete, 41},
      {"length past the end", FileHeader(32, 49) + one + Le(9u) + Le<std::uint16_t>(60) + "xy", 1,
       StatReadStop::kIncomplete, 47},
      {"time stamp past the end", FileHeader(32, 43) + one + "ab", 1, StatReadStop::kIncomplete, 41},
      // What no file can make good.
      {"start inside the header", FileHeader(8, 41) + one, 0, StatReadStop::kDamaged, 8},
      {"end inside the header", FileHeader(32, 20) + one, 0, StatReadStop::kDamaged, 32},
      // An end offset inside a record is never met: the ring goes round until its bytes run out.
      {"ring that never meets its end", FileHeader(32, 45) + one + two, 2, StatReadStop::kDamaged, 32},
      {"zero-length records round a ring", FileHeader(32, 33) + Record(1, "") + Record(2, ""), 2,
       StatReadStop::kDamaged, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStatFile f(c.file);
    Readback r = ReadAll(f);
    EXPECT_EQ(r.header, 0);
    EXPECT_EQ(r.records.size(), c.records);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.position, c.stoppedAt);
  }
}

// A file still being written: what is not there yet is read once it is, field by field, and the
// last snapshot, its length and its time stamp always belong together.
TEST(StatFileReaderTest, AFileBeingWrittenIsReadAsItGrows) {
  const std::string one = Record(7, "first"), two = Record(8, "second record");
  const std::string whole = FileHeader(32, 32 + one.size() + two.size()) + one + two;
  // Cut after each byte of the second record: the reading stops, keeps the first record, and
  // goes on once the rest has come.
  for (std::size_t cut = whole.size() - two.size(); cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    MemoryStatFile f(whole.substr(0, cut));
    StatFileReader reader;
    ASSERT_EQ(reader.ReadHeader(f), 0);
    ASSERT_NE(reader.Next(f), nullptr);
    EXPECT_EQ(reader.Next(f), nullptr);
    EXPECT_EQ(reader.Stopped(), StatReadStop::kIncomplete);
    EXPECT_EQ(reader.TimeStamp(), 7);
    ASSERT_EQ(reader.RecordLength(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Record()), reader.RecordLength()), "first");
    f.Bytes() = whole;
    const unsigned char* p = reader.Next(f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reader.TimeStamp(), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), reader.RecordLength()), "second record");
    EXPECT_EQ(reader.LastFields()[0].at, 32u + one.size());
    EXPECT_EQ(reader.Next(f), nullptr);
    EXPECT_EQ(reader.Stopped(), StatReadStop::kEnd);
  }
  // A file that grows at every look is no error.
  MemoryStatFile growing(FileHeader(32, 50) + Record(1, "abc") + Record(2, "def"));
  StatFileReader reader;
  ASSERT_EQ(reader.ReadHeader(growing), 0);
  growing.GrowAfterSize(true);
  EXPECT_NE(reader.Next(growing), nullptr);
  EXPECT_NE(reader.Next(growing), nullptr);
  EXPECT_EQ(reader.Next(growing), nullptr);
  EXPECT_EQ(reader.Stopped(), StatReadStop::kEnd);
}

TEST(StatFileReaderTest, AFailedReadIsTriedAgain) {
  MemoryStatFile failing(FileHeader(32, 41) + Record(1, "abc"));
  StatFileReader reader;
  ASSERT_EQ(reader.ReadHeader(failing), 0);
  failing.FailReads(true);
  EXPECT_EQ(reader.Next(failing), nullptr);
  EXPECT_EQ(reader.Stopped(), StatReadStop::kIncomplete);
  EXPECT_EQ(reader.Position(), 32u);
  failing.FailReads(false);
  ASSERT_NE(reader.Next(failing), nullptr);
  EXPECT_EQ(reader.TimeStamp(), 1);
  EXPECT_EQ(reader.Next(failing), nullptr);
  EXPECT_EQ(reader.Stopped(), StatReadStop::kEnd);
}

std::string Snapshot(std::uint32_t seq, std::uint16_t length) {
  std::string s(length, '\0');
  for (std::uint16_t i = 0; i < length; ++i) s[i] = static_cast<char>((seq * 131 + i * 7) & 0xFF);
  if (length >= 4) StoreLE(reinterpret_cast<unsigned char*>(s.data()), seq);
  return s;
}

bool Append(StatFileWriter& w, std::uint32_t seq, const std::string& snapshot) {
  std::string error;
  bool ok = w.Append(static_cast<std::int32_t>(seq),
                     reinterpret_cast<const unsigned char*>(snapshot.data()),
                     static_cast<std::uint16_t>(snapshot.size()), &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// The readback is the newest records written, in order, ending with the newest.
void ExpectSuffix(const Readback& r, const std::vector<std::string>& written, std::size_t atLeast) {
  ASSERT_EQ(r.stop, StatReadStop::kEnd);
  ASSERT_GE(r.records.size(), std::min(atLeast, written.size()));
  std::size_t first = written.size() - r.records.size();
  for (std::size_t i = 0; i < r.records.size(); ++i) {
    ASSERT_EQ(r.records[i].first, static_cast<std::int32_t>(first + i));
    ASSERT_EQ(r.records[i].second, written[first + i]) << "record " << first + i;
  }
}

TEST(StatFileWriterTest, RingWrappedManyTimesReadsBackTheNewestInOrder) {
  MemoryStatFile f;
  StatFileWriter w;
  std::string error;
  const std::uint64_t limit = 4096;
  ASSERT_TRUE(w.Open(&f, limit, &error)) << error;
  EXPECT_EQ(f.Bytes(), FileHeader(32, 32).substr(0, 4) + std::string(4, '\0') + Le<std::uint64_t>(32) +
                           std::string(16, '\0'));
  std::vector<std::string> written;
  for (std::uint32_t seq = 0; seq < 500; ++seq) {
    written.push_back(Snapshot(seq, static_cast<std::uint16_t>(100 + seq % 37)));
    ASSERT_TRUE(Append(w, seq, written.back()));
    ASSERT_LE(f.Bytes().size(), limit);
    ExpectSuffix(ReadAll(f), written, 2);
  }
  Readback r = ReadAll(f);
  EXPECT_GT(r.records.size(), 20u) << "the ring uses the file";
}

// On the disk as in the file: a header that drops records is synced before their bytes are
// overwritten or cut off, and a record's bytes before the header that takes it in, so that a
// power cut never leaves a header pointing at bytes that did not reach the disk.
TEST(StatFileWriterTest, RecordIsSyncedBeforeTheHeaderTakesItIn) {
  MemoryStatFile f;
  StatFileWriter w;
  std::string error;
  ASSERT_TRUE(w.Open(&f, 1024, &error)) << error;
  for (std::uint32_t seq = 0; seq < 60; ++seq) {
    f.ClearOps();
    ASSERT_TRUE(Append(w, seq, Snapshot(seq, static_cast<std::uint16_t>(100 + seq % 29))));
    const std::vector<std::string>& ops = f.Ops();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops.back(), "write@0") << seq;
    EXPECT_EQ(ops[ops.size() - 2], "sync") << seq << ": the record reaches the disk before its header";
    for (std::size_t i = 0; i + 2 < ops.size(); ++i) {
      if (ops[i] == "write@0") { EXPECT_EQ(ops[i + 1], "sync") << seq << ": a dropping header reaches the disk first"; }
    }
  }
  EXPECT_TRUE(w.Sync(&error));

  // A failed sync is a failed append: the header never takes in a record that may not be on
  // the disk, and the file still reads back whole.
  f.FailSyncs(true);
  f.ClearOps();
  const std::string last = Snapshot(99, 100);
  EXPECT_FALSE(w.Append(99, reinterpret_cast<const unsigned char*>(last.data()), 100, &error));
  EXPECT_NE(error.find("on the disk"), std::string::npos) << error;
  EXPECT_EQ(f.Ops().back(), "sync");
  EXPECT_EQ(ReadAll(f).stop, StatReadStop::kEnd);
  EXPECT_FALSE(w.Sync(&error));
  EXPECT_EQ(error, "cannot put the file on the disk");
}

TEST(StatFileWriterTest, FieldThatWouldPassTheLimitWrapsAndLeavesTheTimeStampAtTheEnd) {
  MemoryStatFile f;
  StatFileWriter w;
  std::string error;
  // Three records of 106 bytes fill 32 to 350; a fourth's time stamp fits, its length does not.
  ASSERT_TRUE(w.Open(&f, 354, &error)) << error;
  std::vector<std::string> written;
  for (std::uint32_t seq = 0; seq < 4; ++seq) {
    written.push_back(Snapshot(seq, 100));
    ASSERT_TRUE(Append(w, seq, written.back()));
  }
  EXPECT_EQ(f.Bytes().size(), 354u);
  StatFileReader reader;
  ASSERT_EQ(reader.ReadHeader(f), 0);
  const unsigned char* last = nullptr;
  while (const unsigned char* p = reader.Next(f)) last = p;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(reader.TimeStamp(), 3);
  EXPECT_EQ(reader.LastFields()[0].at, 350u);
  EXPECT_EQ(reader.LastFields()[1].at, 32u);
  ExpectSuffix(ReadAll(f), written, 2);
}

TEST(StatFileWriterTest, ReopenedFileKeepsItsRecordsAndASmallerLimitShrinksIt) {
  MemoryStatFile f;
  std::vector<std::string> written;
  std::string error;
  {
    StatFileWriter w;
    ASSERT_TRUE(w.Open(&f, 20000, &error)) << error;
    for (std::uint32_t seq = 0; seq < 300; ++seq) {
      written.push_back(Snapshot(seq, 90));
      ASSERT_TRUE(Append(w, seq, written.back()));
    }
  }
  StatFileWriter again;
  ASSERT_TRUE(again.Open(&f, 1000, &error)) << error;
  EXPECT_EQ(again.Records(), ReadAll(f).records.size());
  for (std::uint32_t seq = 300; seq < 400; ++seq) {
    written.push_back(Snapshot(seq, 90));
    ASSERT_TRUE(Append(again, seq, written.back()));
    ExpectSuffix(ReadAll(f), written, 2);
  }
  EXPECT_LE(f.Bytes().size(), 1000u);
}

TEST(StatFileWriterTest, FilesThatDoNotReadBackWholeAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"shorter than the header", "0123456789"},
      {"offsets of another kind of file", std::string(64, 'x')},
      {"zero offsets", std::string(40, '\0')},
      {"a damaged record", FileHeader(32, 50) + Record(1, "abc") + Le(2u) + Le<std::uint16_t>(900)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStatFile f(c.file);
    StatFileWriter w;
    std::string error;
    EXPECT_FALSE(w.Open(&f, 4096, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(f.Bytes(), c.file);
  }
}

TEST(StatFileWriterTest, LimitMustHoldThreeRecordsAndFitThirtyTwoBitOffsets) {
  MemoryStatFile f;
  StatFileWriter w;
  std::string error;
  EXPECT_FALSE(w.Open(&f, std::uint64_t{1} << 32, &error));
  ASSERT_TRUE(w.Open(&f, StatFileWriter::MinimumFileSize(100) - 1, &error)) << error;
  std::string s = Snapshot(1, 100);
  EXPECT_FALSE(w.Append(1, reinterpret_cast<const unsigned char*>(s.data()), 100, &error));
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
  EXPECT_FALSE(w.Append(1, nullptr, 0, &error));
}

// Every state of the file while records go in, including any part of a record's bytes, reads
// back without damage to the newest records, ending with the last whole one.
TEST(StatFileWriterTest, EveryStateAKilledWriterLeavesReadsBackToAWholeLastRecord) {
  std::mt19937 random(20261221);
  for (int round = 0; round < 12; ++round) {
    const std::uint16_t largest = static_cast<std::uint16_t>(8 + random() % 200);
    const std::uint64_t limit =
        StatFileWriter::MinimumFileSize(largest) + random() % (4 * largest + 64);
    SCOPED_TRACE("largest " + std::to_string(largest) + ", limit " + std::to_string(limit));
    MemoryStatFile f;
    StatFileWriter w;
    std::string error;
    ASSERT_TRUE(w.Open(&f, limit, &error)) << error;
    std::vector<std::string> written;
    for (std::uint32_t seq = 0; seq < 150; ++seq) {
      std::string snapshot = Snapshot(seq, static_cast<std::uint16_t>(1 + random() % largest));
      f.KeepStates(true);
      ASSERT_TRUE(Append(w, seq, snapshot));
      f.KeepStates(false);
      for (const std::string& state : f.States()) {
        MemoryStatFile killed(state);
        Readback r = ReadAll(killed);
        ASSERT_EQ(r.stop, StatReadStop::kEnd) << "after record " << seq;
        ASSERT_LE(state.size(), limit);
        // Up to the previous record, or up to this one once it is in.
        std::vector<std::string> upTo = written;
        if (r.records.size() > 0 && r.records.back().first == static_cast<std::int32_t>(seq))
          upTo.push_back(snapshot);
        ExpectSuffix(r, upTo, 1);
      }
      written.push_back(snapshot);
      ExpectSuffix(ReadAll(f), written, 2);
    }
  }
}

}  // namespace
