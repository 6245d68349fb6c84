// Helper processes for the shared-memory and logging tests. Each mode does one thing and
// prints its findings on standard output, one line each:
//   attach NAME                 attach a TestShm; "init=<0|1> magic=<m> inits=<n> count=<c>"
//   hold NAME READY GO          ShmAttach slot 2 (prints the code), set READY, wait for GO,
//                               detach (prints the result)
//   create-slowly NAME READY GO DONE
//                               ShmAttach slot 2 as its creator, set READY, wait for GO, then
//                               write the TestSegment contents, unlock, wait for DONE
//   trylock NAME                try the segment mutex of NAME without waiting: "busy" or "free"
//   lock-and-die READY          in a process group of its own, take the log ring's mutex, set
//                               READY and wait to be killed
//   write N TAG FLAGS           write "TAG i" for i = 0..N-1 through an interface made with FLAGS
//   paced-write TAG UNITS M SEM for each unit of semaphore SEM write M messages "TAG i"
//   paced-read TOTAL M W SEM    read TOTAL messages, releasing W units of SEM per M*W read;
//                               prints "id text" per message
//   follow TOTAL                read until the message with id TOTAL; checks that ids rise and
//                               each writer's numbers rise: "delivered=<n> ordered=<0|1>"
//   wait-abort READY            Make(2), set READY, wait for a message on an empty ring;
//                               "result=<r> terminate=<t>"
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "log/logging_abort.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/log/test_segment.h"

namespace {

HANDLE Event(const std::string& name) { return CreateEventA(nullptr, TRUE, FALSE, name.c_str()); }

HANDLE Semaphore(const std::string& name) {
  return CreateSemaphoreA(nullptr, 0, 1 << 30, name.c_str());
}

void Shutdown() {
  CLoggingInterface::Destroy();
  CShmManager::Destroy();
}

int Attach(const std::string& name) {
  TestShm shm(name.c_str());
  TestSegment* segment = shm.GetPtr();
  if (segment == nullptr) return 2;
  std::printf("init=%d magic=%d inits=%d count=%ld\n", shm.InitializedHere() ? 1 : 0,
              segment->magic, segment->inits, AttachCount(kTestSlot));
  return 0;
}

int Hold(const std::string& name, const std::string& ready, const std::string& go) {
  HANDLE readyEvent = Event(ready), goEvent = Event(go);
  int code = ShmAttach(kTestSlot, kTestSize, name.c_str());
  if (code == kShmCreated) ShmUnlock(kTestSlot);
  std::printf("attach=%d\n", code);
  std::fflush(stdout);
  SetEvent(readyEvent);
  WaitForSingleObject(goEvent, INFINITE);
  std::printf("detach=%d\n", ShmDetach(kTestSlot));
  CloseHandle(readyEvent);
  CloseHandle(goEvent);
  return 0;
}

int CreateSlowly(const std::string& name, const std::string& ready, const std::string& go,
                 const std::string& done) {
  HANDLE readyEvent = Event(ready), goEvent = Event(go), doneEvent = Event(done);
  if (ShmAttach(kTestSlot, kTestSize, name.c_str()) != kShmCreated) return 2;
  SetEvent(readyEvent);
  WaitForSingleObject(goEvent, INFINITE);
  auto* segment = static_cast<TestSegment*>(ShmGetPtr(kTestSlot));
  segment->magic = kTestMagic;
  segment->inits = 1;
  ShmUnlock(kTestSlot);
  WaitForSingleObject(doneEvent, INFINITE);
  ShmDetach(kTestSlot);
  return 0;
}

int TryLock(const std::string& name) {
  HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, (name + "Mutex").c_str());
  if (mutex == nullptr) return 2;
  DWORD r = WaitForSingleObject(mutex, 0);
  std::printf("%s\n", r == WAIT_TIMEOUT ? "busy" : "free");
  if (r != WAIT_TIMEOUT) ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

int LockAndDie(const std::string& ready) {
  // The test stops this process. A stopped process in a process group that loses its last link
  // to the rest of the session (as the test's group does when the shell that started the tests
  // exits first) gets SIGHUP and SIGCONT from the kernel, which would end it and free the mutex.
  // In a group of its own, linked by its parent the test, it stays stopped for as long as the
  // test runs.
  setpgid(0, 0);
  HANDLE readyEvent = Event(ready);
  CLoggingShm* shm = CShmManager::Make()->GetLoggingShm();
  if (shm->Lock() == nullptr) return 2;
  SetEvent(readyEvent);
  for (;;) Sleep(1000);
}

int Write(int count, const std::string& tag, int flags) {
  CLoggingInterface* log = CLoggingInterface::Make(flags);
  for (int i = 0; i < count; ++i) log->WriteMessage(0, 2, (tag + " " + std::to_string(i)).c_str());
  Shutdown();
  return 0;
}

int PacedWrite(const std::string& tag, int units, int perUnit, const std::string& sem) {
  HANDLE semaphore = Semaphore(sem);
  CLoggingInterface* log = CLoggingInterface::Make(0);
  int n = 0;
  for (int u = 0; u < units; ++u) {
    WaitForSingleObject(semaphore, INFINITE);
    for (int i = 0; i < perUnit; ++i) log->WriteMessage(0, 3, (tag + " " + std::to_string(n++)).c_str());
  }
  Shutdown();
  CloseHandle(semaphore);
  return 0;
}

int PacedRead(int total, int perUnit, int writers, const std::string& sem) {
  HANDLE semaphore = Semaphore(sem);
  CLoggingInterface* log = CLoggingInterface::Make(0);
  log->SeekOldest();
  ReleaseSemaphore(semaphore, writers, nullptr);
  LogBufMsg msg;
  for (int read = 0; read < total;) {
    if (log->ReadNextMessage(&msg) != kLogReadMessage) return 3;
    std::printf("%d %s\n", msg.id, msg.text);
    if (++read % (perUnit * writers) == 0) ReleaseSemaphore(semaphore, writers, nullptr);
  }
  Shutdown();
  CloseHandle(semaphore);
  return 0;
}

int Follow(int total) {
  CLoggingInterface* log = CLoggingInterface::Make(0);
  LogBufMsg msg;
  std::map<std::string, long> lastOfWriter;
  int delivered = 0, lastId = 0;
  bool ordered = true;
  while (lastId < total) {
    if (log->ReadNextMessage(&msg) != kLogReadMessage) return 3;
    if (msg.id <= lastId) ordered = false;
    lastId = msg.id;
    std::string text = msg.text;
    size_t space = text.find(' ');
    if (space != std::string::npos) {
      long n = std::atol(text.c_str() + space + 1);
      auto [it, fresh] = lastOfWriter.emplace(text.substr(0, space), n);
      if (!fresh && n <= it->second) ordered = false;
      it->second = n;
    }
    ++delivered;
  }
  std::printf("delivered=%d ordered=%d\n", delivered, ordered ? 1 : 0);
  Shutdown();
  return 0;
}

int WaitAbort(const std::string& ready) {
  HANDLE readyEvent = Event(ready);
  CLoggingInterface* log = CLoggingInterface::Make(kLogAbortHandling);
  LogBufMsg msg;
  SetEvent(readyEvent);
  int result = log->ReadNextMessage(&msg);
  std::printf("result=%d terminate=%d\n", result, log->GetAbortHandler()->Terminate());
  Shutdown();
  CloseHandle(readyEvent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A helper never outlives the test that started it, even when the test is killed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string mode = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
  auto num = [&](int i) { return std::atoi(arg(i).c_str()); };
  if (mode == "attach") return Attach(arg(2));
  if (mode == "hold") return Hold(arg(2), arg(3), arg(4));
  if (mode == "create-slowly") return CreateSlowly(arg(2), arg(3), arg(4), arg(5));
  if (mode == "trylock") return TryLock(arg(2));
  if (mode == "lock-and-die") return LockAndDie(arg(2));
  if (mode == "write") return Write(num(2), arg(3), num(4));
  if (mode == "paced-write") return PacedWrite(arg(2), num(3), num(4), arg(5));
  if (mode == "paced-read") return PacedRead(num(2), num(3), num(4), arg(5));
  if (mode == "follow") return Follow(num(2));
  if (mode == "wait-abort") return WaitAbort(arg(2));
  std::fprintf(stderr, "log_child: unknown mode '%s'\n", mode.c_str());
  return 1;
}
