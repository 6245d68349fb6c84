// Futex waits and wakes on 32-bit words, in private or shared memory alike (the shared form
// of the calls is used throughout, so a word in a mapping shared by several processes works).
//
// A wait sleeps only while every word still holds the value the caller last saw; a change made
// before the wait starts makes it return at once, so a waker that changes the word and then
// wakes can never be missed. Waits may also return early (a signal, a spurious wake): callers
// re-check their condition in a loop.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace futex {

// The result of a wait: woken (or the value had changed, or a spurious return), or the
// deadline passed.
enum class WaitResult { kWoken, kTimedOut };

// A CLOCK_MONOTONIC point in time; nullopt means no limit.
using Deadline = std::optional<timespec>;
Deadline DeadlineAfter(std::uint32_t milliseconds);  // INFINITE (0xFFFFFFFF): no limit
bool Passed(const Deadline& deadline);

// Sleeps while *word == expected, at most until the deadline.
WaitResult Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const Deadline& deadline);
// Sleeps while every words[i] == expected[i] (count at most 128), at most until the deadline.
WaitResult WaitAny(std::atomic<std::uint32_t>* const* words, const std::uint32_t* expected,
                   unsigned count, const Deadline& deadline);
// Wakes every thread of every process sleeping on the word.
void WakeAll(std::atomic<std::uint32_t>* word);

}  // namespace futex
