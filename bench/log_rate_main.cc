// kx_log_rate RING MESSAGES THREADS: writes MESSAGES messages from each of THREADS threads into
// a shared log ring and exits; scripts/bench-log times whole runs of it (one or more
// processes at once) on the wall clock.
//
// RING is "kestrix" (CLoggingInterface::WriteMessage into the library's ring, under
// KESTRIX_PREFIX) or "floor": the plainest ring that does the same work per message, as the
// floor the library is measured against. The floor is 250 slots of 288-byte records in a
// POSIX shared-memory segment behind one robust, process-shared mutex. Per message it does
// what WriteMessage does: it reads the clock, works out the local date and time (with
// localtime_r, once per second of the clock per thread, as WriteMessage does, reusing it for
// the messages of that second), fills a record, copies it into the next slot under the mutex
// with the ring's next id, and then wakes the ring's readers when one is waiting (one load of
// a waiter count when none is, as the library's pulse of its event does). Exit status 0, or 1
// with a message.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "log/log_buf_msg.h"
#include "log/logging_interface.h"

namespace {

constexpr char kText[] = "benchmark message of a typical length, with a number 12345";
constexpr int kFloorSlots = 250;
// Days from the Julian Day Number's origin to 1970-01-01.
constexpr std::int32_t kEpochJulianDay = 2440588;

struct FloorRecord {
  std::int32_t id, level, code, julian_day;
  std::uint16_t hours, minutes, seconds, reserved0;
  std::uint32_t microseconds, reserved1;
  char text[256];
};
static_assert(sizeof(FloorRecord) == 288);

struct FloorRing {
  pthread_mutex_t mutex;
  std::int32_t ready;
  std::int32_t next_id;
  std::int32_t write_slot;
  // Readers waiting for a message sleep on `sequence` and count themselves in `waiters`.
  std::int32_t waiters;
  std::uint32_t sequence;
  FloorRecord slots[kFloorSlots];
};

FloorRing* OpenFloorRing() {
  // scripts/bench-log names a segment of its own per run, and removes it afterwards.
  const char* given = std::getenv("KX_FLOOR_RING");
  const std::string name = given != nullptr ? given : "/kx_log_floor_" + std::to_string(getuid());
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  bool creator = fd >= 0;
  if (!creator) fd = shm_open(name.c_str(), O_RDWR, 0600);
  if (fd < 0) return nullptr;
  if (creator && ftruncate(fd, sizeof(FloorRing)) != 0) return nullptr;
  void* at = mmap(nullptr, sizeof(FloorRing), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return nullptr;
  auto* ring = static_cast<FloorRing*>(at);
  if (creator) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&ring->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    ring->next_id = 1;
    __atomic_store_n(&ring->ready, 1, __ATOMIC_RELEASE);
  } else {
    while (__atomic_load_n(&ring->ready, __ATOMIC_ACQUIRE) == 0) sched_yield();
  }
  return ring;
}

// The local date and time of the second last seen by this thread.
struct FloorClock {
  time_t second = -1;
  std::int32_t julian_day = 0;
  std::uint16_t hours = 0, minutes = 0, seconds = 0;
};

void FloorWrite(FloorRing* ring, const char* text) {
  thread_local FloorClock clock;
  FloorRecord record;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != clock.second) {
    tm local;
    localtime_r(&now.tv_sec, &local);
    // The local date's day number from the local wall clock's seconds.
    const long long wall = static_cast<long long>(now.tv_sec) + local.tm_gmtoff;
    clock.julian_day = static_cast<std::int32_t>(wall / 86400 + kEpochJulianDay);
    clock.hours = static_cast<std::uint16_t>(local.tm_hour);
    clock.minutes = static_cast<std::uint16_t>(local.tm_min);
    clock.seconds = static_cast<std::uint16_t>(local.tm_sec);
    clock.second = now.tv_sec;
  }
  record.julian_day = clock.julian_day;
  record.hours = clock.hours;
  record.minutes = clock.minutes;
  record.seconds = clock.seconds;
  record.reserved0 = 0;
  record.microseconds = static_cast<std::uint32_t>(now.tv_nsec / 1000);
  record.reserved1 = 0;
  record.level = 3;
  record.code = 0;
  std::size_t length = strnlen(text, 255);
  std::memcpy(record.text, text, length);
  record.text[length] = '\0';
  if (pthread_mutex_lock(&ring->mutex) == EOWNERDEAD) pthread_mutex_consistent(&ring->mutex);
  int slot = ring->write_slot;
  record.id = ring->next_id++;
  std::memcpy(&ring->slots[slot], &record, sizeof record);
  ring->write_slot = (slot + 1) % kFloorSlots;
  pthread_mutex_unlock(&ring->mutex);
  if (__atomic_load_n(&ring->waiters, __ATOMIC_SEQ_CST) != 0) {
    __atomic_add_fetch(&ring->sequence, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &ring->sequence, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kx_log_rate kestrix|floor MESSAGES THREADS\n");
    return 2;
  }
  const std::string ring_name = argv[1];
  const long messages = std::atol(argv[2]);
  const int threads = std::atoi(argv[3]);
  if ((ring_name != "kestrix" && ring_name != "floor") || messages <= 0 || threads <= 0) {
    std::fprintf(stderr, "kx_log_rate: bad arguments (try kx_log_rate floor 1000000 1)\n");
    return 2;
  }
  FloorRing* floor = nullptr;
  CLoggingInterface* log = nullptr;
  if (ring_name == "floor") {
    floor = OpenFloorRing();
    if (floor == nullptr) {
      std::perror("kx_log_rate: floor ring");
      return 1;
    }
  } else {
    log = CLoggingInterface::Make(0);
    if (!log->IsValid()) {
      std::fprintf(stderr, "kx_log_rate: the log ring is not attached\n");
      return 1;
    }
  }
  auto work = [&] {
    for (long i = 0; i < messages; ++i) {
      if (floor != nullptr) {
        FloorWrite(floor, kText);
      } else {
        log->WriteMessage(0, 3, kText);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return 0;
}
