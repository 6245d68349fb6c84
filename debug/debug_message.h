// Debug messages: diagnostics that components log only while the process-wide switch
// COptionManager::EnableDebugMessages is non-zero. Each text is written as the calling thread's
// id in decimal, ":", and the text, at level 3 with code 0 unless the caller names one (the
// thread wrapper's 12001 to 12003), through the logging interface when one exists (dropped
// otherwise). Callers test DebugMessagesOn() before building a text, so that nothing is built
// while the switch is off.
#pragma once

#include <string>

bool DebugMessagesOn();
void WriteDebugMessage(const std::string& text, int code = 0);
