// os_read_write_semaphore: shared readers, one recursive writer, readers' precedence, the
// try forms and the printed form.
#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "toolkit/os_read_write_semaphore.h"

namespace {

std::string Printed(const os_read_write_semaphore& s) {
  std::ostringstream out;
  s.print(out);
  return out.str();
}

TEST(ReadWriteSemaphore, FreshSemaphorePrintsZeroCounts) {
  os_read_write_semaphore s;
  EXPECT_EQ(Printed(s), "os_read_write_semaphore( read locks: 0, write locks: 0 )");
}

TEST(ReadWriteSemaphore, WriterWaitsForBothReaders) {
  os_read_write_semaphore s;
  s.read_lock();
  std::thread([&] { EXPECT_TRUE(s.try_read_lock()); }).join();  // a second reader, another thread
  EXPECT_EQ(Printed(s), "os_read_write_semaphore( read locks: 2, write locks: 0 )");
  std::thread([&] { EXPECT_FALSE(s.try_write_lock()); }).join();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    s.write_lock();
    written = true;
    s.write_unlock();
  });
  s.read_unlock();
  EXPECT_FALSE(written);
  s.read_unlock();  // the last read lock lets the writer in
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(Printed(s), "os_read_write_semaphore( read locks: 0, write locks: 0 )");
}

TEST(ReadWriteSemaphore, ReadersGetInWhileAWriterWaits) {
  os_read_write_semaphore s;
  s.read_lock();
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    s.write_lock();
    writing = true;
    s.write_unlock();
  });
  // The writer is blocked behind the read lock; a new reader still gets in.
  std::thread reader([&] {
    s.read_lock();
    EXPECT_FALSE(writing);
    s.read_unlock();
  });
  reader.join();
  EXPECT_FALSE(writing);
  s.read_unlock();
  writer.join();
  EXPECT_TRUE(writing);
}

TEST(ReadWriteSemaphore, WriterMayReadAndWriteAgain) {
  os_read_write_semaphore s;
  s.write_lock();
  s.read_lock();
  EXPECT_TRUE(s.try_read_lock());
  s.read_unlock();
  s.read_unlock();
  s.write_lock();
  EXPECT_TRUE(s.try_write_lock());
  EXPECT_EQ(Printed(s), "os_read_write_semaphore( read locks: 0, write locks: 3 )");
  std::thread([&] {
    EXPECT_FALSE(s.try_read_lock());  // at once, while the write lock is held
    EXPECT_FALSE(s.try_write_lock());
  }).join();
  s.write_unlock();
  s.write_unlock();
  std::thread([&] { EXPECT_FALSE(s.try_write_lock()); }).join();
  s.write_unlock();
  std::thread([&] {
    EXPECT_TRUE(s.try_write_lock());
    s.write_unlock();
  }).join();
}

TEST(ReadWriteSemaphore, BlockedReaderWakesWhenTheWriterLeaves) {
  os_read_write_semaphore s;
  s.write_lock();
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    s.read_lock();
    reading = true;
    s.read_unlock();
  });
  EXPECT_FALSE(reading);
  s.write_unlock();
  reader.join();
  EXPECT_TRUE(reading);
}

TEST(ReadWriteSemaphore, ReaderHoldingALockCannotTryToWrite) {
  os_read_write_semaphore s;
  s.read_lock();
  EXPECT_FALSE(s.try_write_lock());
  s.read_unlock();
  EXPECT_TRUE(s.try_write_lock());
  s.write_unlock();
}

TEST(ReadWriteSemaphore, ManyThreadsNeverSeeAWriterBesideAnyoneElse) {
  os_read_write_semaphore s;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<bool> broken{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 4 == 0) {
          s.write_lock();
          if (++writers != 1 || readers != 0) broken = true;
          --writers;
          s.write_unlock();
        } else {
          s.read_lock();
          ++readers;
          if (writers != 0) broken = true;
          --readers;
          s.read_unlock();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(broken);
  EXPECT_EQ(Printed(s), "os_read_write_semaphore( read locks: 0, write locks: 0 )");
}

}  // namespace
