#include "thread/tid_map.h"

std::map<std::uint32_t, ThreadStarterArg*> TIDMap;
os_mutex TIDMutex(false);
