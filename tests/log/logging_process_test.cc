// The log ring shared by real processes: concurrent writers, a reader in another process, a
// reader's wait that no pulse reaches, Ctrl+C during a wait, and a writer killed while it
// holds the ring's mutex.
#include <signal.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log/logging_buffer.h"
#include "log/logging_interface.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/log/logging_fixture.h"
#include "tests/log/spawn.h"
#include "tests/support/test_support.h"

namespace {

std::string ChildPath() { return kxtest::ProgramPath("log_child"); }

using LoggingProcessTest = LoggingTest;

// Writers take one unit of a semaphore per 50 messages, and the reader hands out the next
// four units only once it has read the previous 200, so the ring never holds more unread
// messages than it can: the reader must see every message exactly once, in id order.
TEST_F(LoggingProcessTest, ReaderProcessSeesEveryMessageOfFourWritersOnceInOrder) {
  constexpr int kWriters = 4, kUnits = 20, kPerUnit = 50;
  constexpr int kTotal = kWriters * kUnits * kPerUnit;
  // Hold the ring so that it outlives any one of the children.
  ASSERT_TRUE(CLoggingInterface::Make(kLogNoEvent)->IsValid());
  kxtest::Child reader(ChildPath(), {"paced-read", std::to_string(kTotal), std::to_string(kPerUnit),
                                     std::to_string(kWriters), "KxTestPace"});
  std::vector<std::unique_ptr<kxtest::Child>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<kxtest::Child>(
        ChildPath(), std::vector<std::string>{"paced-write", "w" + std::to_string(w),
                                              std::to_string(kUnits), std::to_string(kPerUnit),
                                              "KxTestPace"}));
  std::string line;
  std::map<std::string, int> next;
  int expectedId = 1;
  while (reader.ReadLine(&line)) {
    std::istringstream in(line);
    int id = 0, n = -1;
    std::string writer;
    in >> id >> writer >> n;
    ASSERT_EQ(id, expectedId++) << line;
    ASSERT_EQ(n, next[writer]++) << line;
  }
  EXPECT_EQ(expectedId, kTotal + 1);
  EXPECT_EQ(reader.Wait(), 0);
  for (auto& w : writers) EXPECT_EQ(w->Wait(), 0);
  EXPECT_EQ(next.size(), 4u);
}

// Unpaced: four writers of 100000 messages each and a follower. The ring ends holding the 250
// newest ids without gap or repeat; the follower saw ids and each writer's numbers rise.
TEST_F(LoggingProcessTest, FourWritersAtFullSpeedKeepTheNumberingWhole) {
  constexpr int kWriters = 4, kEach = 100000, kTotal = kWriters * kEach;
  CLoggingBuffer buffer;
  ASSERT_TRUE(buffer.IsValid());
  kxtest::Child follower(ChildPath(), {"follow", std::to_string(kTotal)});
  std::vector<std::unique_ptr<kxtest::Child>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<kxtest::Child>(
        ChildPath(),
        std::vector<std::string>{"write", std::to_string(kEach), "w" + std::to_string(w), "0"}));
  for (auto& w : writers) EXPECT_EQ(w->Wait(), 0);
  std::string summary;
  ASSERT_TRUE(follower.ReadLine(&summary));
  EXPECT_NE(summary.find("ordered=1"), std::string::npos) << summary;
  EXPECT_EQ(follower.Wait(), 0);

  EXPECT_EQ(buffer.NextId(), kTotal + 1);
  LogBufMsg msg;
  std::map<std::string, long> last;
  for (int id = kTotal - 249; id <= kTotal; ++id) {
    ASSERT_EQ(buffer.ReadMessage(id, &msg), kTotal - id);
    ASSERT_EQ(msg.id, id);
    std::istringstream in(msg.text);
    std::string writer;
    long n = -1;
    in >> writer >> n;
    auto [it, fresh] = last.emplace(writer, n);
    if (!fresh) {
      EXPECT_GT(n, it->second) << msg.text;
    }
    it->second = n;
  }
}

// A writer without an event pulses nothing, exactly as a pulse that came before the reader
// began to wait. The reader must still deliver the message, whichever comes first.
TEST_F(LoggingProcessTest, WaitingReaderSeesAMessageThatNoPulseAnnounced) {
  CLoggingInterface* log = CLoggingInterface::Make(0);
  LogBufMsg msg;
  log->SeekOldest();
  kxtest::Child writer(ChildPath(), {"write", "1", "silent", std::to_string(kLogNoEvent)});
  ASSERT_EQ(log->ReadNextMessage(&msg), kLogReadMessage);
  EXPECT_STREQ(msg.text, "silent 0");
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(LoggingProcessTest, CtrlCDuringAWaitReturnsThreeAndTheProcessGoesOn) {
  ASSERT_TRUE(CLoggingInterface::Make(kLogNoEvent)->IsValid());
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KxTestWaitReady");
  kxtest::Child waiter(ChildPath(), {"wait-abort", "KxTestWaitReady"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  waiter.Signal(SIGINT);
  std::string line;
  ASSERT_TRUE(waiter.ReadLine(&line));
  EXPECT_EQ(line, "result=3 terminate=1");
  EXPECT_EQ(waiter.Wait(), 0);
  CloseHandle(ready);
}

TEST_F(LoggingProcessTest, WriterKilledHoldingTheRingMutexDoesNotStopOthers) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  log->WriteMessage(0, 3, "before");
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KxTestLockReady");
  kxtest::Child holder(ChildPath(), {"lock-and-die", "KxTestLockReady"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  holder.Signal(SIGKILL);
  EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
  log->WriteMessage(0, 3, "after");
  kxtest::Child other(ChildPath(), {"write", "1", "other", "4"});
  EXPECT_EQ(other.Wait(), 0);
  LogBufMsg msg;
  log->SeekOldest();
  std::vector<std::string> texts;
  while (log->ReadNextMessage(&msg) == kLogReadMessage) texts.push_back(msg.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"before", "after", "other 0"}));
  CloseHandle(ready);
}

}  // namespace
