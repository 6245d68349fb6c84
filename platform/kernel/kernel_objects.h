// The Win32 kernel-object interface of the platform layer in one include: handles, mutexes,
// events, semaphores, waits, file mappings, security descriptors, threads, interlocked
// operations, console control events and LocalAlloc.
#pragma once

#include "platform/kernel/console.h"
#include "platform/kernel/file_mapping.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/local_memory.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/win_security.h"
