// Runs a program in the sandbox that systemd's RestrictSUIDSGID=yes makes: chmod, fchmod,
// fchmodat and mkdir, mkdirat with a mode that holds the setuid bit, or the setgid bit together
// with group execute, fail with EPERM; everything else is let through.
//   nosgid_child PROGRAM [ARG...]
// The filter is a seccomp program of its own (no library), kept across the exec; the process
// sets no_new_privs first, so any user may install it. Exit status 127 when it cannot be set
// up or PROGRAM cannot be run, with the reason on standard error.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kRefusedMask = S_ISUID;
constexpr unsigned kRefusedPair = S_ISGID | S_IXGRP;

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "nosgid_child knows no audit architecture for this machine"
#endif

// The low word of argument `index` of the call.
constexpr unsigned ArgumentOffset(int index) {
  return static_cast<unsigned>(offsetof(struct seccomp_data, args)) + 8u * static_cast<unsigned>(index);
}

sock_filter Statement(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter Jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no) {
  return BPF_JUMP(code, k, yes, no);
}

// The mode test for the call `nr` whose mode is argument `index`: EPERM for a refused mode.
void AddCall(std::vector<sock_filter>* program, long nr, int index) {
  // Not this call: on to the next test (five instructions further).
  program->push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 5));
  program->push_back(Statement(BPF_LD | BPF_W | BPF_ABS, ArgumentOffset(index)));
  program->push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, kRefusedMask, 2, 0));
  program->push_back(Statement(BPF_ALU | BPF_AND | BPF_K, kRefusedPair));
  program->push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kRefusedPair, 0, 1));
  program->push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
  // The accumulator holds the mode now; the next test needs the call's number again.
  program->push_back(Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nosgid_child PROGRAM [ARG...]\n");
    return 127;
  }
  std::vector<sock_filter> program = {
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      Statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
#ifdef SYS_chmod
  AddCall(&program, SYS_chmod, 1);
#endif
#ifdef SYS_mkdir
  AddCall(&program, SYS_mkdir, 1);
#endif
  AddCall(&program, SYS_fchmod, 1);
  AddCall(&program, SYS_fchmodat, 2);
  AddCall(&program, SYS_mkdirat, 2);
  program.push_back(Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
    std::fprintf(stderr, "nosgid_child: cannot set the filter: %s\n", std::strerror(errno));
    return 127;
  }
  execv(argv[1], argv + 1);
  std::fprintf(stderr, "nosgid_child: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
