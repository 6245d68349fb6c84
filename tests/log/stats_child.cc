// Helper processes for the statistics tests. Each mode prints its findings on standard output:
//   init SIZE MAX MODE      options StatsShmSize SIZE and StatsMaxObjects MAX (in memory), a
//                           logging interface (MODE "console": messages on standard error;
//                           "ring": into the log ring), an exit handler that would print
//                           "exit handler ran", then GetStatisticsShm(true) and its header:
//                           "length=<l> free=<f> max=<m> next=<n> size=<s>"
//   hold READY GO           GetStatisticsShm(false), mark table entry 0 and the free area
//                           (0x5a), set READY, wait for GO, then print what it sees:
//                           "entry=<first byte of entry 0> free=<first free byte>"
//   file-init               the statistics file reader's header initialisation, with a console
//                           logging interface (it has no segment, so the process ends)
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/option_manager.h"
#include "fs/statistics_file_shm.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "log/statistics_shm.h"
#include "platform/kernel/kernel_objects.h"

namespace {

constexpr unsigned char kMark = 0x5a;

void ExitHandler() { std::fputs("exit handler ran\n", stderr); }

int Init(const std::string& size, const std::string& max, const std::string& mode) {
  COptionManager* options = COptionManager::Get();
  options->SetIntegerValue("StatsShmSize", std::strtoull(size.c_str(), nullptr, 10));
  options->SetIntegerValue("StatsMaxObjects", std::strtoull(max.c_str(), nullptr, 10));
  CLoggingInterface::Make(mode == "console" ? kLogConsoleOnly : kLogNoEvent);
  std::atexit(ExitHandler);
  // Unflushed output is lost when the process ends at once.
  std::fputs("unflushed ", stdout);
  CStatisticsShm* shm = CShmManager::Make()->GetStatisticsShm(true);
  SStatHeader* header = shm->GetPtr();
  std::printf("length=%u free=%u max=%u next=%u size=%d\n", header->HeaderLength(),
              header->FreeBytes(), header->MaxObjects(), header->NextFreeOffset(), shm->GetSize());
  return 0;
}

int Hold(const std::string& ready, const std::string& go) {
  HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
  HANDLE goEvent = CreateEventA(nullptr, TRUE, FALSE, go.c_str());
  CStatisticsShm* shm = CShmManager::Make()->GetStatisticsShm(false);
  auto* bytes = reinterpret_cast<unsigned char*>(shm->Lock());
  if (bytes == nullptr) return 2;
  const unsigned length = shm->GetPtr()->HeaderLength();
  bytes[kStatHeaderFixedSize] = kMark;
  bytes[length] = kMark;
  shm->Unlock();
  SetEvent(readyEvent);
  WaitForSingleObject(goEvent, INFINITE);
  shm->Lock();
  std::printf("entry=%u free=%u\n", bytes[kStatHeaderFixedSize], bytes[length]);
  shm->Unlock();
  CShmManager::Destroy();
  CloseHandle(readyEvent);
  CloseHandle(goEvent);
  return 0;
}

// Holds the segment's mutex from `ready` until `go`, as a stopped process would.
int KeepLocked(const std::string& ready, const std::string& go) {
  HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
  HANDLE goEvent = CreateEventA(nullptr, TRUE, FALSE, go.c_str());
  CStatisticsShm* shm = CShmManager::Make()->GetStatisticsShm(false);
  auto* bytes = reinterpret_cast<unsigned char*>(shm->Lock());
  if (bytes == nullptr) return 2;
  bytes[kStatHeaderFixedSize] = kMark;
  SetEvent(readyEvent);
  WaitForSingleObject(goEvent, INFINITE);
  shm->Unlock();
  // Attached until told, so that the segment outlives the lock.
  HANDLE released = CreateEventA(nullptr, TRUE, FALSE, (ready + "Released").c_str());
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, (go + "Done").c_str());
  SetEvent(released);
  WaitForSingleObject(done, INFINITE);
  CShmManager::Destroy();
  for (HANDLE h : {readyEvent, goEvent, released, done}) CloseHandle(h);
  return 0;
}

// Reaches the initialisation that nothing in the library calls.
class InitializingFileShm : public CStatisticsFileShm {
 public:
  InitializingFileShm() : CStatisticsFileShm(kStatisticsFileShmSlot, "unused.sts") {}
  void Initialize() { InitializeShm(); }
};

int FileInit() {
  CLoggingInterface::Make(kLogConsoleOnly);
  InitializingFileShm shm;
  shm.Initialize();
  std::puts("initialised");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A process that ends abnormally leaves no core file in the test's directory.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
  if (mode == "init") return Init(arg(2), arg(3), arg(4));
  if (mode == "hold") return Hold(arg(2), arg(3));
  if (mode == "keep-locked") return KeepLocked(arg(2), arg(3));
  if (mode == "file-init") return FileInit();
  std::fprintf(stderr, "stats_child: unknown mode '%s'\n", mode.c_str());
  return 1;
}
