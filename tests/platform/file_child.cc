// Helper for the multi-process tests of share modes, locks and deletes on open files.
//   file_child open PATH ACCESS SHARE         prints the last error of CreateFileA (0: opened)
//   file_child read PATH OFFSET LENGTH        prints the last error of a ReadFile there
//   file_child hold PATH ACCESS SHARE [LOCK-OFFSET LOCK-LENGTH]
//       opens (and locks the range exclusively), prints "ready", and keeps the handle until its
//       standard input ends; prints the error and exits 1 when the open or lock fails
// ACCESS and SHARE are numbers (0x... allowed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/file_io.h"
#include "platform/win_error.h"

namespace {

DWORD Number(const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 0)); }

HANDLE Open(const char* path, DWORD access, DWORD share) {
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "open") == 0) {
    HANDLE h = Open(argv[2], Number(argv[3]), Number(argv[4]));
    std::printf("%u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
    HANDLE h = Open(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("open %u\n", GetLastError());
      return 1;
    }
    std::vector<char> buffer(Number(argv[4]));
    OVERLAPPED at{};
    at.Offset = Number(argv[3]);
    DWORD got = 0;
    BOOL ok = ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &at);
    std::printf("%u\n", ok ? 0 : GetLastError());
    CloseHandle(h);
    return 0;
  }
  if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "hold") == 0) {
    HANDLE h = Open(argv[2], Number(argv[3]), Number(argv[4]));
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("open %u\n", GetLastError());
      return 1;
    }
    if (argc == 7) {
      OVERLAPPED at{};
      at.Offset = Number(argv[5]);
      if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, Number(argv[6]), 0, &at)) {
        std::printf("lock %u\n", GetLastError());
        return 1;
      }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
  }
  std::fprintf(stderr, "usage: file_child open|read|hold ...\n");
  return 2;
}
