// The log ring: ids, slots, wrap-around, the read results and the cut of long texts.
#include "log/logging_buffer.h"

#include <cstring>
#include <string>

#include "log/logging_interface.h"
#include "tests/log/logging_fixture.h"
#include "tests/support/test_support.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"

namespace {

class LoggingBufferTest : public LoggingTest {
 protected:
  LogBufMsg Message(const std::string& text) {
    LogBufMsg msg;
    msg.level = 2;
    msg.code = 0;
    std::snprintf(msg.text, sizeof msg.text, "%s", text.c_str());
    return msg;
  }
  void WriteMany(int n) {
    for (int i = 1; i <= n; ++i) {
      LogBufMsg msg = Message("m" + std::to_string(i));
      ASSERT_EQ(buffer.WriteMessage(&msg), i);
    }
  }
  LogBuf* Ring() { return CShmManager::Make()->GetLoggingShm()->GetPtr(); }

  CLoggingBuffer buffer;
};

TEST_F(LoggingBufferTest, RecordAndRingLayout) {
  EXPECT_EQ(sizeof(LogBufMsg), 288u);
  EXPECT_EQ(sizeof(LogBuf), 72016u);
  LogBufMsg msg;
  msg.SetDate(os_date(12, 20, 2026));
  msg.SetTime(os_time(21, 3, 4, 123456));
  unsigned char bytes[sizeof msg];
  std::memcpy(bytes, &msg, sizeof msg);
  // Julian day 2461395 and 21:03:04.123456, little-endian.
  EXPECT_EQ(kxtest::Hex(std::string(reinterpret_cast<char*>(bytes) + 12, 20)),
            "d3 8e 25 00 15 00 03 00 04 00 00 00 40 e2 01 00 00 00 00 00");
  EXPECT_EQ(msg.Date(), os_date(12, 20, 2026));
  EXPECT_EQ(msg.Time(), os_time(21, 3, 4, 123456));
}

TEST_F(LoggingBufferTest, DamagedDateAndTimeReadAsDefaults) {
  LogBufMsg msg;
  msg.date.julian_day = -2000000000;
  msg.time.hours = 99;
  EXPECT_EQ(msg.Date(), os_date());
  EXPECT_EQ(msg.Time(), os_time());
}

TEST_F(LoggingBufferTest, FirstMessageGetsIdOneInSlotZero) {
  ASSERT_TRUE(buffer.IsValid());
  LogBufMsg msg = Message("first");
  msg.id = 999;
  EXPECT_EQ(buffer.WriteMessage(&msg), 1);
  EXPECT_EQ(Ring()->slots[0].id, 1);
  EXPECT_STREQ(Ring()->slots[0].text, "first");
  EXPECT_EQ(Ring()->nextId, 2);
  EXPECT_EQ(Ring()->writeSlot, 1);
}

TEST_F(LoggingBufferTest, The251stOverwritesSlotZero) {
  WriteMany(251);
  EXPECT_EQ(Ring()->slots[0].id, 251);
  EXPECT_STREQ(Ring()->slots[0].text, "m251");
  EXPECT_EQ(Ring()->slots[1].id, 2);
  EXPECT_EQ(Ring()->writeSlot, 1);
}

TEST_F(LoggingBufferTest, ReadResultsAfter300Writes) {
  WriteMany(300);
  LogBufMsg msg;
  struct Case {
    int id;
    int result;
    int gotId;
  } cases[] = {
      {1, 299, 251},    // overwritten: the slot's newer record comes back
      {0, 300, 250},    // 0 stands for the first id, 0, whose slot (249) holds id 250
      {51, 249, 51},    // the oldest still in the ring
      {300, 0, 300},    // the newest
      {299, 1, 299},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    msg.id = -7;
    EXPECT_EQ(buffer.ReadMessage(c.id, &msg), c.result);
    EXPECT_EQ(msg.id, c.gotId);
  }
  msg.id = -7;
  EXPECT_EQ(buffer.ReadMessage(301, &msg), kLogBufNotYet);
  EXPECT_EQ(msg.id, -7) << "nothing is copied";
  EXPECT_EQ(buffer.ReadMessage(-1, &msg), kLogBufGone);
  EXPECT_EQ(buffer.NextId(), 301);
}

TEST_F(LoggingBufferTest, ReadOfAnEmptyRingIsNotYet) {
  LogBufMsg msg;
  EXPECT_EQ(buffer.ReadMessage(1, &msg), kLogBufNotYet);
  EXPECT_EQ(buffer.ReadMessage(0, &msg), 0) << "id 0 is the first id, which is given out";
}

TEST_F(LoggingBufferTest, DamagedHeaderIsClampedNotFollowed) {
  WriteMany(3);
  Ring()->writeSlot = 100000;
  LogBufMsg msg = Message("after damage");
  EXPECT_EQ(buffer.WriteMessage(&msg), 4);
  EXPECT_STREQ(Ring()->slots[0].text, "after damage");
  std::memset(Ring()->slots[1].text, 'x', sizeof Ring()->slots[1].text);  // no NUL at all
  EXPECT_GE(buffer.ReadMessage(2, &msg), 0);
  EXPECT_EQ(std::strlen(msg.text), 255u);
}

TEST_F(LoggingBufferTest, TextsAreCutAt254WhenLongerThan255) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  struct Case {
    size_t length;
    size_t stored;
  } cases[] = {{0, 0}, {254, 254}, {255, 255}, {256, 254}, {1000, 254}};
  LogBufMsg msg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    if (c.length > 0) text[c.length - 1] = 'z';
    log->WriteMessage(0, 3, text.c_str());
    ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
    EXPECT_EQ(std::string(msg.text), text.substr(0, c.stored));
  }
}

}  // namespace
