// CLoggingInterface within one process: modes, the singleton, reading, aborting a wait and the
// forwarding to a status collection.
#include "log/logging_interface.h"

#include <string>
#include <thread>

#include "log/logging_abort.h"
#include "log/status_collection.h"
#include "tests/log/logging_fixture.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time_and_date.h"

namespace {

using LoggingInterfaceTest = LoggingTest;

TEST_F(LoggingInterfaceTest, GetIsNullUntilMakeAndAfterDestroy) {
  EXPECT_EQ(CLoggingInterface::Get(), nullptr);
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  EXPECT_EQ(CLoggingInterface::Get(), log);
  EXPECT_EQ(CLoggingInterface::Make(kLogConsoleOnly), log);
  EXPECT_EQ(log->GetFlags(), kLogNoEvent) << "a second Make keeps the first flags";
  EXPECT_TRUE(log->IsValid());
  CLoggingInterface::Destroy();
  EXPECT_EQ(CLoggingInterface::Get(), nullptr);
}

TEST_F(LoggingInterfaceTest, WrittenMessageCarriesCodeLevelDateAndTime) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  os_date before = os_date::today();
  log->WriteMessage(12001, 3, "thread started");
  os_date after = os_date::today();
  LogBufMsg msg;
  ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
  EXPECT_EQ(msg.id, 1);
  EXPECT_EQ(msg.code, 12001);
  EXPECT_EQ(msg.level, 3);
  EXPECT_STREQ(msg.text, "thread started");
  EXPECT_TRUE(msg.Date() == before || msg.Date() == after);
  EXPECT_EQ(log->ReadNextMessage(&msg), kLogReadNoEvent) << "nothing new and no event: at once";
}

// The local date and time of day, also of the messages after the clock's second changed
// (whose calendar work is done anew): each lies between readings of the clock taken just
// before and just after it was written.
TEST_F(LoggingInterfaceTest, EveryMessageCarriesTheLocalTimeItWasWrittenAt) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  const os_time_and_date start = os_time_and_date::now();
  int seconds_seen = 0;
  std::int64_t last_second = start.utc_microseconds() / 1000000;
  while (seconds_seen < 2) {
    const os_time_and_date before = os_time_and_date::now();
    log->WriteMessage(0, 3, "stamped");
    const os_time_and_date after = os_time_and_date::now();
    LogBufMsg msg;
    ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
    const os_time_and_date stamp(msg.Time(), msg.Date());
    ASSERT_LE(before, stamp) << stamp.to_string() << " before " << before.to_string();
    ASSERT_LE(stamp, after) << stamp.to_string() << " after " << after.to_string();
    if (after.utc_microseconds() / 1000000 != last_second) {
      last_second = after.utc_microseconds() / 1000000;
      ++seconds_seen;
    }
  }
}

TEST_F(LoggingInterfaceTest, ConsoleOnlyPrintsTheBareTextAndCannotRead) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogConsoleOnly);
  EXPECT_FALSE(log->IsValid());
  testing::internal::CaptureStderr();
  log->WriteMessage(0, 2, "disk full");
  log->WriteMessage(7, 1, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "disk full\nsecond\n");
  LogBufMsg msg;
  EXPECT_EQ(log->ReadNextMessage(&msg), kLogReadConsole);
  EXPECT_EQ(ShmGetPtr(0), nullptr) << "console-only mode attaches no segment";
}

TEST_F(LoggingInterfaceTest, NewReaderStartsWithSlotZeroAndSeekOldestReadsTheWholeRing) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  for (int i = 1; i <= 300; ++i) log->WriteMessage(0, 3, std::to_string(i).c_str());
  LogBufMsg msg;
  ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
  EXPECT_EQ(msg.id, 251) << "id 1's slot now holds 251";
  log->SeekOldest();
  int count = 0, expected = 51;
  while (log->ReadNextMessage(&msg) == kLogReadMessage) {
    EXPECT_EQ(msg.id, expected++);
    ++count;
  }
  EXPECT_EQ(count, 250);
}

TEST_F(LoggingInterfaceTest, SeekAfterGoesOnAfterAnIdOrFromTheOldestStillHeld) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  for (int i = 1; i <= 300; ++i) log->WriteMessage(0, 3, std::to_string(i).c_str());
  struct Case {
    std::int32_t after;
    std::int32_t first_read;  // 0: nothing to read
  };
  const Case cases[] = {{120, 121}, {0, 51}, {10, 51}, {50, 51}, {299, 300}, {300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    log->SeekAfter(c.after);
    LogBufMsg msg;
    if (c.first_read == 0) {
      EXPECT_EQ(log->ReadNextMessage(&msg), kLogReadNoEvent);
      continue;
    }
    ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
    EXPECT_EQ(msg.id, c.first_read);
    EXPECT_EQ(std::string(msg.text), std::to_string(c.first_read));
  }
}

TEST_F(LoggingInterfaceTest, AbortEndsAWaitAndStaysSet) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogAbortHandling);
  CLoggingAbortHandler* handler = log->GetAbortHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(CLoggingAbortHandler::clah.load(), handler);
  EXPECT_EQ(handler->Terminate(), 0);
  // The abort comes from another thread while this one waits, or before it starts to: the
  // abort event is manual-reset, so either way the wait ends.
  std::thread aborter([handler] { handler->TerminateApp(); });
  LogBufMsg msg;
  EXPECT_EQ(log->ReadNextMessage(&msg), kLogReadAborted);
  aborter.join();
  EXPECT_EQ(handler->Terminate(), 1);
  EXPECT_EQ(log->ReadNextMessage(&msg), kLogReadAborted);
  log->WriteMessage(0, 3, "still readable");
  ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
  EXPECT_STREQ(msg.text, "still readable");
  CLoggingInterface::Destroy();
  EXPECT_EQ(CLoggingAbortHandler::clah.load(), nullptr);
}

TEST_F(LoggingInterfaceTest, WaitingReaderWakesForAWriteFromAnotherThread) {
  CLoggingInterface* log = CLoggingInterface::Make(0);
  LogBufMsg msg;
  std::thread writer([log] { log->WriteMessage(0, 2, "wake up"); });
  ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
  EXPECT_STREQ(msg.text, "wake up");
  writer.join();
}

TEST_F(LoggingInterfaceTest, MessagesReachTheRegisteredStatusCollection) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  CStatusCollection collection;
  log->WriteMessage(0, 2, "before registration");
  CLoggingInterface::SetStatusCollection(&collection);
  log->WriteMessage(0, 3, "progress");
  log->WriteMessage(5, 2, "failure");
  log->WriteMessage(0, 1, "serious");
  CLoggingInterface::SetStatusCollection(nullptr);
  log->WriteMessage(0, 1, "after");
  CMesgBufList& list = collection.Messages();
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_STREQ(list.GetHead()->GetMsg()->text, "failure");
  EXPECT_EQ(list.GetHead()->GetMsg()->code, 5);
  EXPECT_STREQ(list.GetTail()->GetMsg()->text, "serious");
  EXPECT_EQ(list.GetTail()->GetMsg()->id, list.GetHead()->GetMsg()->id + 1)
      << "the collection numbers its copies itself";
}

TEST_F(LoggingInterfaceTest, ManyThreadsWriteEveryMessageOnce) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([log, t] {
      for (int i = 0; i < kEach; ++i) log->WriteMessage(t, 1 + t % 3, ("t" + std::to_string(t)).c_str());
    });
  for (std::thread& t : threads) t.join();
  LogBufMsg msg;
  log->SeekOldest();
  int expected = kThreads * kEach - 249;
  while (log->ReadNextMessage(&msg) == kLogReadMessage) {
    EXPECT_EQ(msg.id, expected++);
    // Each thread's code, level and text stay together.
    EXPECT_EQ(msg.text, "t" + std::to_string(msg.code));
    EXPECT_EQ(msg.level, 1 + msg.code % 3);
  }
  EXPECT_EQ(expected, kThreads * kEach + 1);
}

}  // namespace
