// peak_memory_child PROGRAM [ARGS...]: runs PROGRAM and prints its largest resident set in KiB
// on standard output; exits with PROGRAM's exit status (128 + signal when killed, 127 when it
// could not be started). Started by a test, it lets the test measure a tool's memory apart
// from its own: a child's count includes what it shared with its parent before it ran the
// program, and this helper is small when it starts the program.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_memory_child PROGRAM [ARGS...]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  std::printf("%ld\n", usage.ru_maxrss);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
