// Win32 mutexes, events and semaphores, and the waits on them.
//
// An object without a name belongs to the process. A named object lives in POSIX shared
// memory under the prefix's id and the name, so one name is one object for every process of
// the prefix and for no process of another prefix; mutexes, events, semaphores and file
// mappings share one name space (opening a name as another kind fails with
// ERROR_INVALID_HANDLE). A named object disappears when its last handle in the last process
// is closed; objects left behind by processes that died are cleaned by the next user.
//
// Create*A on an existing name opens it and sets the last error to ERROR_ALREADY_EXISTS (else
// ERROR_SUCCESS); the creation arguments then are ignored, as on Windows. Open*A fails with
// ERROR_FILE_NOT_FOUND for a name that does not exist. A name longer than MAX_PATH fails
// with ERROR_FILENAME_EXCED_RANGE.
//
// A mutex is recursive and belongs to a thread. A thread that waits for a mutex whose owning
// thread ended (or whose process died) without releasing it gets WAIT_ABANDONED (or
// WAIT_ABANDONED_0 + index) and owns it. ReleaseMutex by a thread that does not own it fails
// with ERROR_NOT_OWNER.
//
// Events are manual-reset or auto-reset. SetEvent on an auto-reset event releases one waiter
// (or leaves the event set until one comes); on a manual-reset event it releases every waiter
// until ResetEvent. PulseEvent releases the threads waiting at that moment (all of them, or
// one for an auto-reset event) and leaves the event not signalled.
//
// A semaphore has a count between 0 and its maximum; a wait takes one unit. ReleaseSemaphore
// past the maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
//
// Waits return WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT or WAIT_FAILED (with the
// last error). WaitForMultipleObjects with bWaitAll FALSE takes the lowest-indexed signalled
// object; with TRUE it takes all of them at once, or none. A waiter never misses a signal
// given after it began to wait, and sleeps (never polls) while nothing is signalled.
#pragma once

#include "platform/kernel/handle_table.h"
#include "platform/win_error.h"
#include "platform/kernel/win_security.h"
#include "platform/access_rights.h"
#include "platform/win_types.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// WAIT_TIMEOUT is in win_error.h.
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Access rights of Open*A (accepted and not enforced: the prefix's permissions decide);
// SYNCHRONIZE is in platform/access_rights.h.
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                    BOOL bInitialState, LPCSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
BOOL PulseEvent(HANDLE hEvent);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCSTR lpName);
HANDLE OpenSemaphoreA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// dwMilliseconds INFINITE waits without limit; 0 tests and returns at once.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
