// Status collection: statistics, the data records, the bounded message list and the stream
// form of a statistic.
#include "log/status_collection.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "stream/file_object_stream.h"
#include "tests/support/test_support.h"

namespace {

// Follows input to stored state at three levels: single values into a CStatistic, binary records
// into the indexed statistics of a CStatusCollection, and log messages into a bounded list. Values
// flattens a collection's statistics into one vector so that a single expectation compares them
// together, and Message builds the entries passed to LogMessage. Each test makes its own objects,
// so no counts or messages carry over. Nodes reached through the collection's list are used only
// between its Lock and Unlock.
TEST(StatisticTest, UpdateKeepsValueAndNonZeroMinimumAndMaximum) {
  struct Case {
    std::vector<unsigned> values;
    unsigned value, minimum, maximum;
  } cases[] = {
      {{5, 0, 3}, 3, 3, 5},
      {{0}, 0, 0, 0},
      {{}, 0, 0, 0},
      {{7, 2, 9, 0}, 0, 2, 9},
      {{0xffffffffu, 1}, 1, 1, 0xffffffffu},
  };
  // For 7, 2, 9, 0 the value ends at 0, the latest update, while the minimum stays 2 because a
  // zero is not taken as one. A minimum of 0 thus means that no other value has arrived.
  for (const Case& c : cases) {
    CStatistic s;
    for (unsigned v : c.values) s.Update(v);
    EXPECT_EQ(s.Value(), c.value);
    EXPECT_EQ(s.Minimum(), c.minimum);
    EXPECT_EQ(s.Maximum(), c.maximum);
  }
}

TEST(StatisticTest, StreamsAsValueZeroZeroMaximumMinimumAndBack) {
  kxtest::TempDir dir;
  std::string path = dir.File("stat");
  CStatistic out;
  out.Update(9);
  out.Update(4);
  {
    // The block ends the stream's life before the file is read, so no output is still waiting in a
    // buffer.
    CFileObjectStream stream(new std::fstream(path, std::ios::out | std::ios::binary | std::ios::trunc));
    ASSERT_TRUE(stream.Ok());
    stream << out;
  }
  // Big-endian through the byte-order adapter of the default chain.
  EXPECT_EQ(kxtest::Hex(kxtest::ReadFile(path)),
            "00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 04");
  CStatistic in;
  {
    CFileObjectStream stream(new std::fstream(path, std::ios::in | std::ios::binary));
    ASSERT_TRUE(stream.Ok());
    stream >> in;
  }
  EXPECT_EQ(in.Value(), 4u);
  EXPECT_EQ(in.Minimum(), 4u);
  // Taking in the value 4 alone would give a maximum of 4, so the 9 must come from the stored
  // maximum.
  EXPECT_EQ(in.Maximum(), 9u);
}

std::vector<unsigned> Values(const CStatusCollection& c) {
  std::vector<unsigned> v;
  for (int i = 0; i < kRequestedStatistics; ++i) v.push_back(c.Statistic(i).Value());
  return v;
}

TEST(StatusCollectionTest, RecordsFeedTheirStatisticsInTableOrder) {
  CStatusCollection c;
  unsigned char memory[4] = {1, 0, 0, 0};
  // Kernel: 4 bytes, 2, 2, then four 4-byte fields; given at an odd address.
  unsigned char kernel[1 + 24];
  const unsigned char kernelBytes[24] = {2, 0, 0, 0, 3, 0, 4, 0, 5, 0, 0, 0,
                                         6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
  std::memcpy(kernel + 1, kernelBytes, sizeof kernelBytes);
  // Target: 2, 2, then four 4-byte fields; statistic 11 takes the field at offset 2.
  unsigned char target[20] = {9, 0, 12, 0, 10, 0, 0, 0, 11, 0, 0, 0, 13, 0, 0, 0, 0, 0, 1, 0};
  c.AddStats(kStatsMemory, memory);
  c.AddStats(kStatsKernel, kernel + 1);
  c.AddStats(kStatsTarget, target);
  // Each expected value but the last is its index plus one, so a field sent to the wrong statistic
  // shows at once. The last, bytes 0 0 1 0, would read as 0 if only two bytes were taken.
  EXPECT_EQ(Values(c), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x10000}));
  EXPECT_EQ(c.GetStatsCollection(), &c);
}

TEST(StatusCollectionTest, OtherTypesChangeNothing) {
  CStatusCollection c;
  unsigned char bytes[32];
  std::memset(bytes, 0x55, sizeof bytes);
  for (unsigned short type : {0, 3, 4, 6, 7, 65535}) c.AddStats(type, bytes);
  c.ClearStats();
  EXPECT_EQ(Values(c), std::vector<unsigned>(kRequestedStatistics, 0));
  EXPECT_EQ(c.GetConnectionCount(), 0);
}

LogBufMsg Message(int level, const std::string& text) {
  LogBufMsg msg;
  // The same id for every message, so the rising ids expected later can only come from the
  // collection.
  msg.id = 77;
  msg.level = level;
  msg.code = 0;
  std::snprintf(msg.text, sizeof msg.text, "%s", text.c_str());
  return msg;
}

TEST(StatusCollectionTest, KeepsTheHundredNewestSeriousMessages) {
  CStatusCollection c;
  for (int i = 1; i <= 101; ++i) {
    LogBufMsg msg = Message(2, "m" + std::to_string(i));
    c.LogMessage(&msg);
    LogBufMsg progress = Message(3, "p");
    c.LogMessage(&progress);
  }
  CMesgBufList& list = c.Messages();
  list.Lock();
  EXPECT_EQ(list.GetCount(), 100);
  // The 101st serious message pushes out m1, the oldest, at the head; the interleaved level 3
  // messages take no places.
  EXPECT_STREQ(list.GetHead()->GetMsg()->text, "m2");
  EXPECT_STREQ(list.GetTail()->GetMsg()->text, "m101");
  int walked = 0, lastId = 0;
  for (CMesgBufNode* n = list.GetHead(); n != nullptr; n = n->GetNext(), ++walked) {
    EXPECT_EQ(n->GetMsg()->level, 2);
    EXPECT_GT(n->GetMsg()->id, lastId) << "the copy carries the collection's numbering";
    lastId = n->GetMsg()->id;
  }
  list.Unlock();
  EXPECT_EQ(walked, 100);
}

TEST(MesgBufListTest, InsertHeadAppliesNoMaximum) {
  CMesgBufList list;
  for (int i = 0; i < 150; ++i) {
    auto* msg = static_cast<LogBufMsg*>(std::malloc(sizeof(LogBufMsg)));
    std::memset(static_cast<void*>(msg), 0, sizeof *msg);
    msg->id = i;
    // The node takes the message and the list takes the node; the test frees neither. The last
    // insertion, id 149, becomes the head.
    list.InsertHead(new CMesgBufNode(msg));
  }
  EXPECT_EQ(list.GetCount(), 150);
  EXPECT_EQ(list.GetHead()->GetMsg()->id, 149);
  EXPECT_EQ(list.GetTail()->GetMsg()->id, 0);
}

}  // namespace
