// The calling process's and thread's kernel ids, kept after the first call so that the hot
// paths of the kernel objects make no system call for them (a forked child sees its own).
// Once known, each is one load (inline here); the first call of a process or thread asks
// the kernel.
#pragma once

#include <atomic>
#include <cstdint>

namespace current_ids {

// 0 until asked; cleared in a forked child.
extern std::atomic<std::int32_t> cached_pid;
extern thread_local constinit std::int32_t cached_tid;

std::int32_t AskProcessId();
std::int32_t AskThreadId();

}  // namespace current_ids

inline std::int32_t CurrentProcessId() {
  const std::int32_t pid = current_ids::cached_pid.load(std::memory_order_relaxed);
  return pid != 0 ? pid : current_ids::AskProcessId();
}

inline std::int32_t CurrentThreadId() {
  const std::int32_t tid = current_ids::cached_tid;
  return tid != 0 ? tid : current_ids::AskThreadId();
}

// The effective user id of the process, asked afresh at each call (a process may change it).
std::uint32_t CurrentEffectiveUserId();
