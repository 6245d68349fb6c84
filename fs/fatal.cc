#include "fs/fatal.h"

#include <cstdlib>

#include "log/logging_interface.h"

void FatalFileLayerError(const char* text) {
  if (CLoggingInterface* log = CLoggingInterface::Get()) log->WriteMessage(0, 2, text);
  std::abort();
}
