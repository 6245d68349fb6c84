#include "debug/fatal_error.h"

#include <cstdlib>

#include "debug/debug_message.h"

namespace {

constexpr int kFatalLevel = 2;

}  // namespace

void FatalLibraryError(const char* text) {
  WriteLibraryMessage(0, kFatalLevel, text);
  std::abort();
}
