// The process-wide table of the threads that CQORThread started and that have not yet passed
// their end step, and the mutex that guards every read and change of it. Both are static
// objects, built before main and destroyed at exit.
#pragma once

#include <cstdint>
#include <map>

#include "toolkit/os_mutex.h"

struct ThreadStarterArg;

extern std::map<std::uint32_t, ThreadStarterArg*> TIDMap;
extern os_mutex TIDMutex;
