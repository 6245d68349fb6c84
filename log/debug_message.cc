#include "log/debug_message.h"

#include <string>

#include "config/option_manager.h"
#include "log/logging_interface.h"
#include "thread/qor_thread.h"

namespace {

constexpr int kDebugCode = 0;
constexpr int kDebugLevel = 3;

}  // namespace

bool DebugMessagesOn() { return COptionManager::EnableDebugMessages != 0; }

void WriteDebugMessage(const std::string& text) {
  CLoggingInterface* log = CLoggingInterface::Get();
  if (log == nullptr) return;
  const std::string message = std::to_string(CQORThread::ThisTID()) + ":" + text;
  log->WriteMessage(kDebugCode, kDebugLevel, message.c_str());
}
