// The slot layer and CShm<T>: attach codes, the attach count shared by all processes, and
// first-creator initialisation, with real processes where more than one takes part.
#include "log/shm.h"

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "log/logging_shm.h"
#include "log/shm_manager.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/log/logging_fixture.h"
#include "tests/log/spawn.h"
#include "tests/log/test_segment.h"
#include "tests/support/test_support.h"

namespace {

using ShmTest = LoggingTest;

std::string Child() { return kxtest::ProgramPath("log_child"); }

std::string RunChild(const std::vector<std::string>& args) {
  kxtest::Child child(Child(), args);
  std::string out = child.ReadAll();
  EXPECT_EQ(child.Wait(), 0);
  return out;
}

TEST_F(ShmTest, FirstProcessInitialisesOnceAndASecondSeesTheContents) {
  TestShm first("KxTestSegment");
  TestSegment* segment = first.GetPtr();
  ASSERT_NE(segment, nullptr);
  EXPECT_TRUE(first.InitializedHere());
  EXPECT_EQ(segment->magic, kTestMagic);
  EXPECT_EQ(segment->inits, 1);
  segment->inits = 7;  // the second process must see this, not a fresh initialisation

  EXPECT_EQ(RunChild({"attach", "KxTestSegment"}), "init=0 magic=1264077895 inits=7 count=2\n");
  EXPECT_EQ(AttachCount(kTestSlot), 1);
}

// The creator holds the segment's mutex from before the mapping exists until it has written
// the contents: a process that attaches meanwhile waits and then sees them initialised.
TEST_F(ShmTest, SecondProcessNeverSeesTheSegmentBeforeItsCreatorInitialisedIt) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KxTestSlowReady");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "KxTestSlowGo");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "KxTestSlowDone");
  kxtest::Child creator(Child(), {"create-slowly", "KxTestSlow", "KxTestSlowReady",
                                  "KxTestSlowGo", "KxTestSlowDone"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "KxTestSlowMutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the creator holds the mutex until the contents are written";
  CloseHandle(mutex);
  TestSegment seen{};
  std::thread attacher([&] {
    TestShm late("KxTestSlow");
    if (TestSegment* segment = late.GetPtr()) seen = *segment;
    EXPECT_FALSE(late.InitializedHere());
  });
  SetEvent(go);
  attacher.join();
  EXPECT_EQ(seen.magic, kTestMagic);
  EXPECT_EQ(seen.inits, 1);
  SetEvent(done);
  EXPECT_EQ(creator.Wait(), 0);
  for (HANDLE h : {ready, go, done}) CloseHandle(h);
}

TEST_F(ShmTest, SegmentDisappearsWithItsLastAttachment) {
  {
    TestShm shm("KxTestGone");
    ASSERT_NE(shm.GetPtr(), nullptr);
    shm.GetPtr()->inits = 42;
  }
  EXPECT_EQ(ShmGetPtr(kTestSlot), nullptr);
  EXPECT_EQ(RunChild({"attach", "KxTestGone"}), "init=1 magic=1264077895 inits=1 count=1\n");
}

TEST_F(ShmTest, SecondAttachInOneProcessCountsAndNeedsTwoDetaches) {
  ASSERT_EQ(ShmAttach(kTestSlot, kTestSize, "KxTestTwice"), kShmCreated);
  ShmUnlock(kTestSlot);  // a creator holds the mutex until it has initialised
  void* data = ShmGetPtr(kTestSlot);
  HANDLE mapping = gShm[kTestSlot].mapping;
  EXPECT_EQ(ShmAttach(kTestSlot, kTestSize, "KxTestTwice"), kShmAttached);
  EXPECT_EQ(ShmGetPtr(kTestSlot), data);
  EXPECT_EQ(gShm[kTestSlot].mapping, mapping);
  EXPECT_EQ(AttachCount(kTestSlot), 2);
  EXPECT_EQ(ShmDetach(kTestSlot), kShmDetachedKept);
  EXPECT_EQ(ShmGetPtr(kTestSlot), data);
  EXPECT_EQ(ShmDetach(kTestSlot), kShmDetachedLast);
  EXPECT_EQ(ShmGetPtr(kTestSlot), nullptr);
}

TEST_F(ShmTest, TwoProcessesDetachFiveThenThree) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "KxTestReady");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "KxTestGo");
  ASSERT_EQ(ShmAttach(kTestSlot, kTestSize, "KxTestShared"), kShmCreated);
  ShmUnlock(kTestSlot);
  kxtest::Child child(Child(), {"hold", "KxTestShared", "KxTestReady", "KxTestGo"});
  ASSERT_TRUE(child.Started());
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(line, "attach=1");
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ShmDetach(kTestSlot), kShmDetachedKept);
  SetEvent(go);
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(line, "detach=3");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(ShmGetPtr(kTestSlot), nullptr) << "the first to detach keeps its view";
  CloseSlot(kTestSlot);
  CloseHandle(ready);
  CloseHandle(go);
}

TEST_F(ShmTest, LoggingSlotSizes) {
  CLoggingShm* shm = CShmManager::Make()->GetLoggingShm();
  EXPECT_EQ(gShm[0].data, nullptr) << "the getter must not attach";
  EXPECT_EQ(shm->GetSize(), 72016);
  EXPECT_EQ(ShmGetSize(0), 72016 + 4);
  EXPECT_STREQ(gShm[0].name, "KestrixLoggingBuffer");
  LogBuf* ring = shm->GetPtr();
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->nextId, 1);
  EXPECT_EQ(ring->writeSlot, 0);
  EXPECT_EQ(ring->firstId, 0);
  EXPECT_EQ(ring->firstSlot, -1);
  CShmManager::Destroy();
  EXPECT_EQ(gShm[0].data, nullptr);
}

TEST_F(ShmTest, ReadLockAndWriteLockTakeTheOneSegmentMutex) {
  TestShm shm("KxTestLocks");
  ASSERT_NE(shm.GetPtr(), nullptr);
  EXPECT_EQ(RunChild({"trylock", "KxTestLocks"}), "free\n");
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "ReadLock" : "WriteLock");
    EXPECT_NE(mode == 0 ? shm.ReadLock() : shm.WriteLock(), nullptr);
    EXPECT_EQ(RunChild({"trylock", "KxTestLocks"}), "busy\n");
    // The owner may nest: a reader inside a writer, as the creator's initialisation does.
    EXPECT_NE(shm.ReadLock(), nullptr);
    shm.ReadUnlock();
    EXPECT_EQ(RunChild({"trylock", "KxTestLocks"}), "busy\n");
    mode == 0 ? shm.ReadUnlock() : shm.WriteUnlock();
    EXPECT_EQ(RunChild({"trylock", "KxTestLocks"}), "free\n");
  }
}

TEST_F(ShmTest, FailedAttachLeavesTheObjectUnattachedAndRetries) {
  // A name longer than the platform accepts makes the mapping fail.
  std::string longName(300, 'n');
  TestShm shm(longName.c_str());
  EXPECT_EQ(shm.GetPtr(), nullptr);
  EXPECT_EQ(shm.Lock(), nullptr);
  shm.Unlock();
  EXPECT_EQ(shm.GetSize(), kTestSize);
  EXPECT_EQ(ShmGetPtr(kTestSlot), nullptr);
  EXPECT_GE(ShmAttach(kTestSlot, kTestSize, longName.c_str()), kShmFailed);
  EXPECT_EQ(ShmGetPtr(kTestSlot), nullptr);
}

TEST_F(ShmTest, NullNameStaysNullAndFails) {
  TestShm shm(nullptr);
  EXPECT_EQ(shm.GetPtr(), nullptr);
}

}  // namespace
