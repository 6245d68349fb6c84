// Costs of logging: CLoggingInterface::WriteMessage into the shared ring (one thread, and four
// threads of one process), and the time from a write until a `kxlog -f` in another process has
// printed it. scripts/bench-log runs the writer from four processes at once. Run with
// KESTRIX_PREFIX pointing at a scratch directory.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log/logging_interface.h"
#include "log/shm_manager.h"

extern char** environ;

namespace {

constexpr char kText[] = "benchmark message of a typical length, with a number 12345";

CLoggingInterface* Interface() { return CLoggingInterface::Make(0); }

void BM_WriteMessage(benchmark::State& state) {
  CLoggingInterface* log = Interface();
  for (auto _ : state) log->WriteMessage(0, 3, kText);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteMessage);
BENCHMARK(BM_WriteMessage)->Threads(4)->UseRealTime();

// kxlog sits beside kx_bench in the build's bin directory.
std::string KxlogPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kxlog").string();
}

// One iteration writes a message and reads kxlog's output until that message's line arrived.
void BM_WriteToFollowerPrinted(benchmark::State& state) {
  CLoggingInterface* log = Interface();
  int fds[2];
  if (pipe(fds) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = KxlogPath();
  char arg0[] = "kxlog", arg1[] = "-f";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    state.SkipWithError("cannot start kxlog");
    return;
  }
  std::string pending;
  char buf[4096];
  // Reads until a line ending in `marker` arrived.
  auto awaitLine = [&](const std::string& marker) {
    for (;;) {
      size_t at = pending.find(marker + "\n");
      if (at != std::string::npos) {
        pending.erase(0, at + marker.size() + 1);
        return true;
      }
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
  };
  log->WriteMessage(0, 3, "warm-up");
  bool ok = awaitLine(" warm-up");
  long i = 0;
  for (auto _ : state) {
    if (!ok) break;
    std::string text = "latency " + std::to_string(++i);
    log->WriteMessage(0, 3, text.c_str());
    ok = awaitLine(" " + text);
  }
  if (!ok) state.SkipWithError("kxlog -f stopped printing");
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
}
BENCHMARK(BM_WriteToFollowerPrinted)->UseRealTime();

}  // namespace
