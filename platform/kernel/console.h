// Console control events: SIGINT is CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT, SIGHUP and
// SIGTERM CTRL_CLOSE_EVENT.
//
// The first SetConsoleCtrlHandler call installs the layer's signal handlers; from then on a
// signal only records the event, and a thread of the layer runs the handlers, never the
// signal handler itself. Handlers run last-added first until one returns TRUE. When none
// does, the default action ends the process as the signal would have (killed by it).
// SetConsoleCtrlHandler(nullptr, TRUE) makes the process ignore CTRL_C_EVENT (FALSE undoes
// that). Removing a handler that is not registered fails with ERROR_INVALID_PARAMETER.
// A handler that is being removed may still be running on the layer's thread when the
// removing call returns only if the remover is that thread itself.
#pragma once

#include "platform/win_error.h"
#include "platform/win_types.h"

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD dwCtrlType);

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
