// The exception of the synchronisation toolkit.
//
// A failing system call inside os_mutex, os_event_semaphore or os_counting_semaphore, a
// counting semaphore driven past its maximum, and an os_mutex unlocked by a thread that does
// not own it throw os_thread_toolkit_error. what() names the operation; code() is the
// system's error number, or 0 when the failure is the toolkit's own.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

class os_thread_toolkit_error : public std::runtime_error {
 public:
  explicit os_thread_toolkit_error(const std::string& what, int code = 0)
      : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Runs f(), turning a std::system_error from the standard synchronisation primitives into
// os_thread_toolkit_error naming `operation`.
template <class F>
decltype(auto) os_thread_toolkit_call(const char* operation, F&& f) {
  try {
    return f();
  } catch (const std::system_error& e) {
    throw os_thread_toolkit_error(std::string(operation) + ": " + e.what(), e.code().value());
  }
}
