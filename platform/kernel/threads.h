// Threads, process and thread ids, and sleeping.
//
// CreateThread and _beginthreadex start a thread with the given stack size (0: the system
// default; other sizes are rounded up to the host's minimum and page size) and report its id,
// the kernel's thread id (gettid), before they return. The returned handle may be waited for
// (it is signalled when the thread ends) and closed at any time; closing it neither stops nor
// detaches anything the thread relies on. With CREATE_SUSPENDED the thread runs its function
// only after ResumeThread. A thread ends by returning from its function or by ExitThread /
// _endthreadex; either gives the exit code that GetExitCodeThread reports (STILL_ACTIVE
// while it runs).
#pragma once

#include <cstdint>

#include "platform/win_error.h"
#include "platform/kernel/win_security.h"
#include "platform/win_types.h"

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STILL_ACTIVE = 259;

// Null on failure, with the last error set.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
// The C runtime's form: the handle as an integer, 0 on failure (errno and the last error set).
std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              unsigned(WINAPI* start_address)(void*), void* arglist,
                              unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);
[[noreturn]] void ExitThread(DWORD dwExitCode);

// The previous suspend count (1 for a suspended thread, 0 otherwise); 0xFFFFFFFF on failure.
DWORD ResumeThread(HANDLE hThread);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Sleep(0) gives up the rest of the time slice.
void Sleep(DWORD dwMilliseconds);
