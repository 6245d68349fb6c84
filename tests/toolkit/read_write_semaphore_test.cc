// os_read_write_semaphore: shared readers, one recursive writer, readers' precedence, the
// try forms and the printed form.
#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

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

// Spins until `done` holds. Every use waits for something that a correct lock and a broken one
// both bring about in the end (a thread gets in, or is counted as waiting), so the test decides
// on what happened, never on how long it took.
template <class Done>
void Await(Done done) {
  while (!done()) std::this_thread::yield();
}

// Holds a read lock on its own thread until Leave().
class Reader {
 public:
  explicit Reader(const os_read_write_semaphore& s)
      : thread_([this, &s] {
          s.read_lock();
          in_ = true;
          Await([this] { return leave_.load(); });
          s.read_unlock();
        }) {
    Await([this] { return in_.load(); });
  }
  void Leave() {
    leave_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> in_{false};
  std::atomic<bool> leave_{false};
  std::thread thread_;
};

TEST(ReadWriteSemaphore, WriterWaitsForBothReaders) {
  os_read_write_semaphore s;
  s.read_lock();
  Reader other(s);
  EXPECT_EQ(Printed(s), "os_read_write_semaphore( read locks: 2, write locks: 0 )");
  std::thread([&] { EXPECT_FALSE(s.try_write_lock()); }).join();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    s.write_lock();
    written = true;
    s.write_unlock();
  });
  Await([&] { return written || s.waiting() == 1; });
  EXPECT_FALSE(written) << "the writer got in beside two readers";
  s.read_unlock();
  // One read lock is still held: the writer either still waits or, on a lock that let it in,
  // gets in and writes.
  Await([&] { return written || s.waiting() == 1; });
  EXPECT_FALSE(written) << "the writer got in beside a reader";
  other.Leave();  // the last read lock lets the writer in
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
  Await([&] { return writing || s.waiting() == 1; });
  EXPECT_FALSE(writing) << "the writer got in beside a reader";
  std::atomic<bool> read{false};
  std::thread reader([&] {
    s.read_lock();
    EXPECT_FALSE(writing);
    read = true;
    s.read_unlock();
  });
  // A new reader gets in at once; on a lock that makes it queue behind the writer, it is
  // counted as the second waiter instead.
  Await([&] { return read || s.waiting() == 2; });
  EXPECT_TRUE(read) << "a new reader waited behind a waiting writer";
  EXPECT_FALSE(writing);
  s.read_unlock();
  writer.join();
  reader.join();
  EXPECT_TRUE(writing);
  EXPECT_TRUE(read);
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
  Await([&] { return reading || s.waiting() == 1; });
  EXPECT_FALSE(reading) << "a reader got in beside the writer";
  s.write_unlock();
  // The release itself wakes the reader: nobody is left waiting once write_unlock returns.
  EXPECT_EQ(s.waiting(), 0) << "the reader was not woken";
  if (s.waiting() != 0) {
    // Wake it some other way, so that a broken lock fails here instead of hanging.
    s.read_lock();
    s.read_unlock();
  }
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
