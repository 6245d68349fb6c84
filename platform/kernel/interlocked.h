// The Win32 interlocked operations on 32-bit words. They are atomic across threads and across
// processes, so they may be used on words in shared memory (a lock-free atomic on the word).
// Each returns the value the Win32 call returns: Increment and Decrement the new value, the
// others the old one.
#pragma once

#include <atomic>

#include "platform/win_types.h"

namespace kx_interlocked {
inline std::atomic_ref<LONG> Word(LONG volatile* target) {
  static_assert(std::atomic_ref<LONG>::is_always_lock_free);
  return std::atomic_ref<LONG>(*const_cast<LONG*>(target));
}
}  // namespace kx_interlocked

inline LONG InterlockedIncrement(LONG volatile* addend) {
  return kx_interlocked::Word(addend).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
  return kx_interlocked::Word(addend).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return kx_interlocked::Word(target).exchange(value);
}
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return kx_interlocked::Word(addend).fetch_add(value);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange,
                                       LONG comparand) {
  kx_interlocked::Word(destination).compare_exchange_strong(comparand, exchange);
  return comparand;
}
