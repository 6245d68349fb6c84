#include "platform/kernel/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace futex {
namespace {

constexpr long kNanosPerSecond = 1000000000L;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
constexpr unsigned kMaxWaitWords = 128;

std::uint32_t* Raw(std::atomic<std::uint32_t>* word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
  return reinterpret_cast<std::uint32_t*>(word);
}

WaitResult FromErrno(long result) {
  if (result == -1 && errno == ETIMEDOUT) return WaitResult::kTimedOut;
  return WaitResult::kWoken;  // woken, EAGAIN (value changed), EINTR: the caller re-checks
}

}  // namespace

Deadline DeadlineAfter(std::uint32_t milliseconds) {
  if (milliseconds == kInfinite) return std::nullopt;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += milliseconds / 1000;
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (now.tv_nsec >= kNanosPerSecond) {
    now.tv_sec += 1;
    now.tv_nsec -= kNanosPerSecond;
  }
  return now;
}

bool Passed(const Deadline& deadline) {
  if (!deadline) return false;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline->tv_sec ||
         (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

WaitResult Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const Deadline& deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
  long result = syscall(SYS_futex, Raw(word), FUTEX_WAIT_BITSET, expected,
                        deadline ? &*deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  return FromErrno(result);
}

WaitResult WaitAny(std::atomic<std::uint32_t>* const* words, const std::uint32_t* expected,
                   unsigned count, const Deadline& deadline) {
  if (count == 1) return Wait(words[0], expected[0], deadline);
  if (count > kMaxWaitWords) count = kMaxWaitWords;
  std::vector<futex_waitv> waiters(count);
  for (unsigned i = 0; i < count; ++i) {
    waiters[i] = futex_waitv{};
    waiters[i].val = expected[i];
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(Raw(words[i]));
    waiters[i].flags = FUTEX_32;
  }
  long result = syscall(SYS_futex_waitv, waiters.data(), count, 0,
                        deadline ? &*deadline : nullptr, CLOCK_MONOTONIC);
  return FromErrno(result);
}

void WakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, Raw(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace futex
