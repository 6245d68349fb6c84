// Debug messages: diagnostics that components log only while the process-wide switch
// COptionManager::EnableDebugMessages is non-zero. Each text is written as the calling thread's
// id in decimal, ":", and the text, with code 0 at level 3, through the logging interface when
// one exists (dropped otherwise). Callers test DebugMessagesOn() before building a text, so
// that nothing is built while the switch is off.
#pragma once

#include <string>

bool DebugMessagesOn();
void WriteDebugMessage(const std::string& text);
