// Helper process for the kernel-object tests: performs one command on named objects of the
// inherited prefix and prints what it saw on standard output.
//
//   try-mutex NAME               open (create) the mutex, wait 0 ms: "<created> <wait result>"
//   lock-and-die NAME GO [brief] own the mutex (or, with "brief", hold it as the log ring's
//                                writers do), set event LOCKED_<NAME>, wait for event GO,
//                                then die by SIGKILL
//   wait-event NAME MS           wait on the event: "<wait result>"
//   wait-any MS NAME...          wait for any of the events: "<wait result>"
//   map-create NAME SIZE TEXT    create/open the mapping: "<last error> <first bytes>", then
//                                write TEXT at the start
//   map-open NAME                open the mapping: "<last error> <first bytes>" or "<error>"
//   map-incarnation NAME         open the mapping: its MappingIncarnation, or "<error>"
//   map-lock NAME                open the mapping, LockMappingForProcess: "0", "<errno> <holder>"
//                                or "<error>"
//   crash NAME                   make mutex (owned), event (set), mapping (with bytes) and
//                                semaphore named NAME-*, print the mapping's incarnation,
//                                then die by SIGKILL
//   leave NAME                   make event NAME and exit without closing it
//   console-raise                handler returns TRUE; raise(SIGINT): "<event> <other thread>"
//   console-wait READY           handler returns TRUE; set READY, wait for a signal
//   console-unhandled            handler returns FALSE; raise(SIGINT) (the process dies)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/held_handle.h"
#include "platform/kernel/kernel_objects.h"

namespace {

HANDLE gHandled = nullptr;
DWORD gEvent = 0xFFFFFFFF;
DWORD gHandlerThread = 0;

BOOL WINAPI Accept(DWORD event) {
  gEvent = event;
  gHandlerThread = GetCurrentThreadId();
  SetEvent(gHandled);
  return TRUE;
}

BOOL WINAPI Decline(DWORD) { return FALSE; }

std::string Prefix(const void* view, size_t n) {
  std::string text(static_cast<const char*>(view), n);
  return text.substr(0, text.find('\0'));
}

int Fail(const char* what) {
  std::printf("%s failed %u\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  if (command == "try-mutex" && args.size() == 1) {
    HANDLE m = CreateMutexA(nullptr, FALSE, args[0].c_str());
    if (m == nullptr) return Fail("CreateMutexA");
    bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    DWORD r = WaitForSingleObject(m, 0);
    std::printf("%d %u\n", created ? 1 : 0, r);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(m);
    CloseHandle(m);
    return 0;
  }
  if (command == "lock-and-die" && (args.size() == 2 || (args.size() == 3 && args[2] == "brief"))) {
    HANDLE m = CreateMutexA(nullptr, FALSE, args[0].c_str());
    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, ("LOCKED_" + args[0]).c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, args[1].c_str());
    if (m == nullptr || locked == nullptr || go == nullptr) return Fail("create");
    const HeldHandle held(m);
    const DWORD taken = args.size() == 3 ? held.HoldBriefly(INFINITE) : WaitForSingleObject(m, INFINITE);
    if (taken != WAIT_OBJECT_0) return Fail("wait");
    SetEvent(locked);
    WaitForSingleObject(go, INFINITE);
    kill(getpid(), SIGKILL);
    return 3;
  }
  if (command == "wait-event" && args.size() == 2) {
    HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, args[0].c_str());
    if (e == nullptr) return Fail("OpenEventA");
    std::printf("%u\n", WaitForSingleObject(e, static_cast<DWORD>(std::stoul(args[1]))));
    CloseHandle(e);
    return 0;
  }
  if (command == "wait-any" && args.size() >= 2) {
    std::vector<HANDLE> events;
    for (size_t i = 1; i < args.size(); ++i) {
      HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, args[i].c_str());
      if (e == nullptr) return Fail("OpenEventA");
      events.push_back(e);
    }
    std::printf("%u\n", WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                               FALSE, static_cast<DWORD>(std::stoul(args[0]))));
    for (HANDLE e : events) CloseHandle(e);
    return 0;
  }
  if (command == "map-create" && args.size() == 3) {
    DWORD size = static_cast<DWORD>(std::stoul(args[1]));
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, args[0].c_str());
    if (m == nullptr) return Fail("CreateFileMappingA");
    DWORD error = GetLastError();
    void* view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) return Fail("MapViewOfFile");
    std::printf("%u %s\n", error, Prefix(view, size).c_str());
    std::memcpy(view, args[2].c_str(), args[2].size() + 1);
    UnmapViewOfFile(view);
    CloseHandle(m);
    return 0;
  }
  if (command == "map-open" && args.size() == 1) {
    HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, args[0].c_str());
    if (m == nullptr) {
      std::printf("%u\n", GetLastError());
      return 0;
    }
    void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return Fail("MapViewOfFile");
    std::printf("%u %s\n", ERROR_SUCCESS, Prefix(view, 64).c_str());
    UnmapViewOfFile(view);
    CloseHandle(m);
    return 0;
  }
  if (command == "map-incarnation" && args.size() == 1) {
    HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, args[0].c_str());
    if (m == nullptr) {
      std::printf("%u\n", GetLastError());
      return 0;
    }
    std::printf("%s\n", MappingIncarnation(m).c_str());
    CloseHandle(m);
    return 0;
  }
  if (command == "map-lock" && args.size() == 1) {
    HANDLE m = OpenFileMappingA(FILE_MAP_READ, FALSE, args[0].c_str());
    if (m == nullptr) {
      std::printf("%u\n", GetLastError());
      return 0;
    }
    pid_t holder = 0;
    const int error = LockMappingForProcess(m, &holder);
    if (error == 0) {
      std::printf("0\n");
    } else {
      std::printf("%d %d\n", error, static_cast<int>(holder));
    }
    CloseHandle(m);
    return 0;
  }
  if (command == "crash" && args.size() == 1) {
    const std::string& n = args[0];
    HANDLE m = CreateMutexA(nullptr, TRUE, (n + "-mutex").c_str());
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, (n + "-event").c_str());
    HANDLE s = CreateSemaphoreA(nullptr, 5, 5, (n + "-semaphore").c_str());
    HANDLE f = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, (n + "-mapping").c_str());
    if (m == nullptr || e == nullptr || s == nullptr || f == nullptr) return Fail("create");
    void* view = MapViewOfFile(f, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) return Fail("MapViewOfFile");
    std::strcpy(static_cast<char*>(view), "left behind");
    std::printf("%s\n", MappingIncarnation(f).c_str());
    std::fflush(stdout);
    kill(getpid(), SIGKILL);
    return 3;
  }
  if (command == "leave" && args.size() == 1) {
    if (CreateEventA(nullptr, TRUE, TRUE, args[0].c_str()) == nullptr) return Fail("CreateEventA");
    return 0;  // the exit closes what the process holds
  }
  if (command == "console-raise" && args.empty()) {
    gHandled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!SetConsoleCtrlHandler(Accept, TRUE)) return Fail("SetConsoleCtrlHandler");
    raise(SIGINT);
    if (WaitForSingleObject(gHandled, INFINITE) != WAIT_OBJECT_0) return Fail("wait");
    std::printf("%u %d\n", gEvent, gHandlerThread != GetCurrentThreadId() ? 1 : 0);
    return 0;
  }
  if (command == "console-wait" && args.size() == 1) {
    gHandled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, args[0].c_str());
    if (ready == nullptr || !SetConsoleCtrlHandler(Accept, TRUE)) return Fail("set up");
    SetEvent(ready);
    if (WaitForSingleObject(gHandled, INFINITE) != WAIT_OBJECT_0) return Fail("wait");
    std::printf("%u %d\n", gEvent, gHandlerThread != GetCurrentThreadId() ? 1 : 0);
    return 0;
  }
  if (command == "console-unhandled" && args.empty()) {
    if (!SetConsoleCtrlHandler(Decline, TRUE)) return Fail("SetConsoleCtrlHandler");
    raise(SIGINT);
    for (;;) pause();
  }
  std::fprintf(stderr, "kernel_child: unknown command %s\n", command.c_str());
  return 2;
}
