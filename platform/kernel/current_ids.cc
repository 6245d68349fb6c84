#include "platform/kernel/current_ids.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace current_ids {

std::atomic<std::int32_t> cached_pid{0};
thread_local constinit std::int32_t cached_tid = 0;

namespace {

void ForgetAfterFork() {
  cached_pid = 0;
  cached_tid = 0;  // the forking thread is the child's only thread
}

}  // namespace

std::int32_t AskProcessId() {
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetAfterFork) == 0;
  (void)registered;
  const auto pid = static_cast<std::int32_t>(getpid());
  cached_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

std::int32_t AskThreadId() {
  CurrentProcessId();  // registers the fork handler
  cached_tid = static_cast<std::int32_t>(syscall(SYS_gettid));
  return cached_tid;
}

}  // namespace current_ids

std::uint32_t CurrentEffectiveUserId() { return static_cast<std::uint32_t>(geteuid()); }
