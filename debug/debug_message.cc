#include "debug/debug_message.h"

#include <string>

#include "config/option_manager.h"
#include "log/logging_interface.h"
#include "thread/qor_thread.h"

namespace {

constexpr int kDebugLevel = 3;

}  // namespace

bool DebugMessagesOn() { return COptionManager::EnableDebugMessages != 0; }

void WriteDebugMessage(const std::string& text, int code) {
  CLoggingInterface* log = CLoggingInterface::Get();
  if (log == nullptr) return;
  const std::string message = std::to_string(CQORThread::ThisTID()) + ":" + text;
  log->WriteMessage(code, kDebugLevel, message.c_str());
}
