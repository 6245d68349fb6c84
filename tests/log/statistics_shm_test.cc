// The statistics segment: the header its initialisation writes for a segment size and a table
// size, the two conditions that end the process (in child processes: status, message, no exit
// handler), re-initialisation that clears the table of a segment another process made, and the
// header's bytes in little-endian order.
#include "log/statistics_shm.h"

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "config/option_manager.h"
#include "gtest/gtest.h"
#include "log/logging_buffer.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/log/spawn.h"
#include "tests/log/test_segment.h"
#include "tests/support/test_support.h"

namespace {

std::string StatsChild() { return kxtest::ProgramPath("stats_child"); }

constexpr int kAbortStatus = 128 + SIGABRT;

class StatisticsShmTest : public ::testing::Test {
 protected:
  void SetUp() override { SetOptions(2048, 50); }
  void TearDown() override {
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
    COptionManager::Destroy();
    // A slot that a child process still held when this process detached stays attached here.
    for (int slot = 0; slot < kShmSlots; ++slot) CloseSlot(slot);
  }
  static void SetOptions(unsigned size, unsigned maxObjects) {
    COptionManager::Get()->SetIntegerValue("StatsShmSize", size);
    COptionManager::Get()->SetIntegerValue("StatsMaxObjects", maxObjects);
  }
};

TEST_F(StatisticsShmTest, HeaderForSizeAndTableOrTheProcessEnds) {
  struct Case {
    std::string size, maxObjects;
    std::string header;  // the child's line, or empty when it must end with `message`
    std::string message;
  } cases[] = {
      {"2048", "50", "length=612 free=1436 max=50 next=612 size=2048", ""},
      {"2048", "0", "length=12 free=2036 max=0 next=12 size=2048", ""},
      {"2048", "1", "length=24 free=2024 max=1 next=24 size=2048", ""},
      {"613", "50", "length=612 free=1 max=50 next=612 size=613", ""},
      {"612", "50", "", kSharedMemoryTooSmallText},
      {"100", "50", "", kSharedMemoryTooSmallText},
      // The 16-bit fields describe the first 65536 bytes of a larger segment.
      {"70000", "50", "length=612 free=64924 max=50 next=612 size=70000", ""},
      {"65536", "5460", "length=65532 free=4 max=5460 next=65532 size=65536", ""},
      {"70000", "5461", "", kSharedMemoryTooSmallText},
      {"70000", "65535", "", kSharedMemoryTooSmallText},
      // Too large to map: the segment never attaches.
      {"4294967295", "50", "", kNoSharedMemoryText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size + " bytes, " + c.maxObjects + " objects");
    kxtest::RunResult r = kxtest::Run(StatsChild(), {"init", c.size, c.maxObjects, "console"});
    if (c.header.empty()) {
      EXPECT_EQ(r.status, kAbortStatus);
      EXPECT_EQ(r.err, c.message + "\n") << "only the message: no exit handler runs";
      EXPECT_EQ(r.out, "") << "buffered output is not flushed";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "unflushed " + c.header + "\n");
    }
  }
}

TEST_F(StatisticsShmTest, FatalMessageReachesTheRingAtLevelTwoWithCodeZero) {
  CLoggingBuffer buffer;  // holds the ring for the child's message
  ASSERT_TRUE(buffer.IsValid());
  kxtest::RunResult r = kxtest::Run(StatsChild(), {"init", "4294967295", "50", "ring"});
  EXPECT_EQ(r.status, kAbortStatus);
  LogBufMsg msg;
  ASSERT_EQ(buffer.ReadMessage(1, &msg), 0);
  EXPECT_EQ(msg.level, 2);
  EXPECT_EQ(msg.code, 0);
  EXPECT_STREQ(msg.text, kNoSharedMemoryText);
}

TEST_F(StatisticsShmTest, InitialisationZeroesTheHeaderOnlyAndStoresLittleEndianBytes) {
  CStatisticsShm* shm = CShmManager::Make()->GetStatisticsShm(false);
  auto* bytes = reinterpret_cast<unsigned char*>(shm->GetPtr());
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(shm->GetSize(), 2048);
  std::memset(bytes, 0xAA, 2048);

  CStatisticsShm again(kStatisticsShmSlot, true, 2048);
  const unsigned char fields[] = {0x64, 0x02, 0x9c, 0x05, 0x32, 0x00, 0x64, 0x02};  // 612 1436 50 612
  EXPECT_EQ(std::memcmp(bytes, fields, sizeof fields), 0);
  for (int i = sizeof fields; i < 612; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  for (int i = 612; i < 2048; ++i) ASSERT_EQ(bytes[i], 0xAA) << "byte " << i;
}

// A process that attaches an existing segment without initialising sees it unchanged; one that
// asks for initialisation clears the table for every process, and leaves the free area alone.
TEST_F(StatisticsShmTest, SecondProcessSeesTheSegmentAndInitialisationClearsItsTable) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KxTestStatsReady");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "KxTestStatsGo");
  kxtest::Child holder(StatsChild(), {"hold", "KxTestStatsReady", "KxTestStatsGo"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);

  auto* seen = reinterpret_cast<unsigned char*>(CShmManager::Make()->GetStatisticsShm(false)->GetPtr());
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen[kStatHeaderFixedSize], 0x5a);
  EXPECT_EQ(seen[612], 0x5a);
  CShmManager::Destroy();

  SStatHeader* header = CShmManager::Make()->GetStatisticsShm(true)->GetPtr();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->HeaderLength(), 612);
  SetEvent(go);
  std::string line;
  ASSERT_TRUE(holder.ReadLine(&line));
  EXPECT_EQ(line, "entry=0 free=90");
  EXPECT_EQ(holder.Wait(), 0);
  CloseHandle(ready);
  CloseHandle(go);
}

// Another process keeps the mutex past the bound: an initialiser is not ended, leaves the
// header as it is with a level-1 message, and is attached to the segment at once (its locks wait
// for the mutex as any lock does); so is an initialiser in a second process.
TEST_F(StatisticsShmTest, InitialiserGoesOnAttachedWhileAnotherProcessKeepsTheMutex) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KxTestStatsLockedReady");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "KxTestStatsLockedGo");
  kxtest::Child holder(StatsChild(), {"keep-locked", "KxTestStatsLockedReady", "KxTestStatsLockedGo"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  CStatisticsShm* shm = CShmManager::Make()->GetStatisticsShm(true);  // returns after the bound
  ASSERT_NE(shm, nullptr);
  auto* seen = reinterpret_cast<unsigned char*>(shm->GetPtr());
  ASSERT_NE(seen, nullptr) << "attached while the mutex is still kept";
  EXPECT_EQ(shm->GetPtr()->HeaderLength(), 612);
  EXPECT_EQ(seen[kStatHeaderFixedSize], 0x5a) << "the table was not cleared";
  DWORD waited = WAIT_FAILED;
  EXPECT_EQ(shm->LockWithin(0, nullptr, &waited), nullptr);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT));
  // A process of its own asking for initialisation meanwhile goes on with the header as it is.
  const kxtest::RunResult second = kxtest::Run(StatsChild(), {"init", "2048", "50", "console"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "unflushed length=612 free=1436 max=50 next=612 size=2048\n");
  EXPECT_NE(second.err.find(kStatisticsBusyText), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find(kNoSharedMemoryText), std::string::npos) << second.err;

  HANDLE released = CreateEventA(nullptr, TRUE, FALSE, "KxTestStatsLockedReadyReleased");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "KxTestStatsLockedGoDone");
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(released, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shm->Lock(), shm->GetPtr()) << "the mutex is had once it is free";
  shm->Unlock();
  EXPECT_EQ(seen[kStatHeaderFixedSize], 0x5a);
  SetEvent(done);
  EXPECT_EQ(holder.Wait(), 0);
  CShmManager::Destroy();
  for (HANDLE h : {ready, go, released, done}) CloseHandle(h);
}

}  // namespace
