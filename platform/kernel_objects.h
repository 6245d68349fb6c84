// The Win32 kernel-object interface of the platform layer in one include: handles, mutexes,
// events, semaphores, waits, file mappings, security descriptors, threads, interlocked
// operations, console control events and LocalAlloc.
#pragma once

#include "platform/console.h"
#include "platform/file_mapping.h"
#include "platform/handle_table.h"
#include "platform/interlocked.h"
#include "platform/local_memory.h"
#include "platform/sync_objects.h"
#include "platform/threads.h"
#include "platform/win_security.h"
