// Holds the log ring of its prefix (making it when no process has it) and takes the lock that
// kxlog -f --journal claims the ring by, as any process that may open the ring can:
//   ring_lock_child
// Prints "locked", or "<errno> <holder>" when another process has the lock, then waits until it
// is killed. Exit status 1, with the reason on standard error, when the ring cannot be opened.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "log/logging_interface.h"
#include "log/logging_shm.h"
#include "platform/kernel/kernel_objects.h"

int main() {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  HANDLE ring = OpenFileMappingA(FILE_MAP_READ, FALSE, kLoggingShmName);
  if (log == nullptr || !log->IsValid() || ring == nullptr) {
    std::fprintf(stderr, "ring_lock_child: cannot open the log ring (error %u)\n", GetLastError());
    return 1;
  }
  pid_t holder = 0;
  const int error = LockMappingForProcess(ring, &holder);
  if (error == 0) {
    std::printf("locked\n");
  } else {
    std::printf("%d %d\n", error, static_cast<int>(holder));
  }
  std::fflush(stdout);
  for (;;) pause();
}
