// A child process that runs alongside the test: its standard output is a pipe the test reads
// line by line, it can be sent signals, and it is killed and reaped if the test leaves early.
// Header-only so that every test folder that starts followers can use it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace kxtest {

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The next line of the child's output without its line end; false at end of output.
  bool ReadLine(std::string* line) {
    line->clear();
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        *line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      char buf[65536];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *line = buffered_;
        bool any = !buffered_.empty();
        buffered_.clear();
        return any;
      }
      buffered_.append(buf, static_cast<size_t>(n));
    }
  }
  // True when a line, or the end of the output, can be read without waiting more than `ms`.
  bool Readable(int ms) {
    if (buffered_.find('\n') != std::string::npos) return true;
    pollfd ready{out_, POLLIN, 0};
    return poll(&ready, 1, ms) > 0;
  }
  // The rest of the output.
  std::string ReadAll() {
    std::string all, line;
    while (ReadLine(&line)) all += line + "\n";
    return all;
  }

  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  // Waits until the child has stopped or ended (leaving either for Wait to collect) and says
  // which: "stopped by signal N", "exited with status N" or "killed by signal N". With `block`
  // false it does not wait and says "running" when neither has happened yet.
  std::string StopOrEnd(bool block = true) {
    if (pid_ <= 0) return "already waited for, status " + std::to_string(status_);
    siginfo_t info{};
    const int options = WSTOPPED | WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int rc;
    while ((rc = waitid(P_PID, static_cast<id_t>(pid_), &info, options)) < 0 && errno == EINTR) {
    }
    if (rc < 0) return std::string("waitid failed: errno ") + std::to_string(errno);
    if (info.si_pid == 0) return "running";
    switch (info.si_code) {
      case CLD_STOPPED:
        return "stopped by signal " + std::to_string(info.si_status);
      case CLD_EXITED:
        return "exited with status " + std::to_string(info.si_status);
      default:
        return "killed by signal " + std::to_string(info.si_status);
    }
  }
  // Exit status, or 128 + signal number when killed.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffered_;
};

}  // namespace kxtest
