#include "platform/kernel/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/current_ids.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

DWORD EventOfSignal(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return CTRL_C_EVENT;
    case SIGQUIT:
      return CTRL_BREAK_EVENT;
    default:
      return CTRL_CLOSE_EVENT;  // SIGHUP, SIGTERM
  }
}

struct Console {
  std::mutex mutex;  // guards handlers
  std::vector<PHANDLER_ROUTINE> handlers;
  // Held while handlers run, so that removing one waits until it has returned.
  std::mutex dispatching;
  std::atomic<bool> ignore_ctrl_c{false};
  std::atomic<long> dispatcher_tid{0};
  int pipe_read = -1;
  int pipe_write = -1;
};

Console& TheConsole() {
  static Console* console = new Console;  // lives as long as the process, like its thread
  return *console;
}

std::atomic<int> signal_pipe{-1};

// Only records the signal: everything else happens on the dispatcher thread.
void OnSignal(int signal_number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal_number);
  int fd = signal_pipe.load();
  if (fd >= 0) {
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void Dispatch(int signal_number) {
  Console& console = TheConsole();
  const DWORD event = EventOfSignal(signal_number);
  if (event == CTRL_C_EVENT && console.ignore_ctrl_c) return;
  std::lock_guard<std::mutex> running(console.dispatching);
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    std::lock_guard<std::mutex> lock(console.mutex);
    handlers = console.handlers;
  }
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if ((*it)(event)) return;
  }
  // No handler took it: the signal's own action, which ends the process.
  signal(signal_number, SIG_DFL);
  kill(getpid(), signal_number);
}

void DispatcherLoop() {
  Console& console = TheConsole();
  console.dispatcher_tid = static_cast<long>(CurrentThreadId());
  for (;;) {
    unsigned char byte;
    ssize_t n = read(console.pipe_read, &byte, 1);
    if (n == 1) {
      Dispatch(byte);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

bool Install() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    Console& console = TheConsole();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a flood of signals must never block the handler
    console.pipe_read = fds[0];
    console.pipe_write = fds[1];
    signal_pipe = fds[1];
    std::thread(DispatcherLoop).detach();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : kSignals) sigaction(signal_number, &action, nullptr);
    installed = true;
  });
  return installed;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  if (!Install()) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  Console& console = TheConsole();
  if (HandlerRoutine == nullptr) {
    console.ignore_ctrl_c = Add != FALSE;
    return TRUE;
  }
  if (Add) {
    std::lock_guard<std::mutex> lock(console.mutex);
    console.handlers.push_back(HandlerRoutine);
    return TRUE;
  }
  // Wait for running handlers unless this is the dispatcher itself (a handler removing one).
  std::unique_lock<std::mutex> running(console.dispatching, std::defer_lock);
  if (console.dispatcher_tid.load() != static_cast<long>(CurrentThreadId())) running.lock();
  std::lock_guard<std::mutex> lock(console.mutex);
  auto it = std::find(console.handlers.rbegin(), console.handlers.rend(), HandlerRoutine);
  if (it == console.handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  console.handlers.erase(std::next(it).base());
  return TRUE;
}
