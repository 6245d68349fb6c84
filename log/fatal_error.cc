#include "log/fatal_error.h"

#include <cstdlib>

#include "log/logging_interface.h"

namespace {

constexpr int kFatalLevel = 2;

}  // namespace

void FatalError(const char* text) {
  if (CLoggingInterface* log = CLoggingInterface::Get()) log->WriteMessage(0, kFatalLevel, text);
  std::abort();
}
