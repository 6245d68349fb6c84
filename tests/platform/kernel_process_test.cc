// Kernel objects shared between real processes: named mutexes, events, waits and mappings of
// one prefix, abandoned mutexes, cleanup after crashed processes and console control events.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/named_object.h"
#include "platform/prefix.h"
#include "platform/kernel/sync_object.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

// A field of an object's state read under its guard, as the layer reads it.
std::int32_t Guarded(SyncState* state, std::int32_t SyncState::*field) {
  pthread_mutex_lock(&state->guard);
  const std::int32_t value = state->*field;
  pthread_mutex_unlock(&state->guard);
  return value;
}

const std::string& Child() {
  static const std::string path = kxtest::ProgramPath("kernel_child");
  return path;
}

kxtest::RunResult RunChild(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}) {
  kxtest::RunResult r = kxtest::Run(Child(), args, env);
  if (!r.err.empty()) ADD_FAILURE() << r.err;
  return r;
}

// A child running alongside the test; Finish() collects its output and status.
class RunningChild {
 public:
  explicit RunningChild(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(Child().c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, Child().c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd_ = fds[0];
  }
  ~RunningChild() {
    if (pid_ > 0) Finish();
  }
  pid_t pid() const { return pid_; }
  kxtest::RunResult Finish() {
    kxtest::RunResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_fd_, buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    close(out_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// Waits until `count` threads (of any process) wait on the object behind the handle.
void AwaitWaiters(HANDLE handle, int count) {
  std::shared_ptr<SyncObject> object = HandleTable::GetAs<SyncObject>(handle);
  ASSERT_TRUE(object);
  while (Guarded(object->State(), &SyncState::waiters) < count) Sleep(1);
}

// Shared-memory objects of this prefix still present.
int LeftoverObjects() {
  const std::string start = Prefix::Get()->Id() + ".";
  const std::string dir = std::filesystem::path(NamedObject::ObjectPath("x")).parent_path();
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(start, 0) == 0) ++count;
  }
  return count;
}

TEST(KernelProcess, NamedMutexIsSharedWithinThePrefixOnly) {
  HANDLE m = CreateMutexA(nullptr, TRUE, "Kx Shared/Mutex");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(RunChild({"try-mutex", "Kx Shared/Mutex"}).out, "0 258\n");
  kxtest::TempDir other;
  EXPECT_EQ(RunChild({"try-mutex", "Kx Shared/Mutex"}, {"KESTRIX_PREFIX=" + other.File("prefix")}).out,
            "1 0\n");
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(RunChild({"try-mutex", "Kx Shared/Mutex"}).out, "0 0\n");
  CloseHandle(m);
  EXPECT_EQ(LeftoverObjects(), 0);
}

// The child owns the mutex, or holds it briefly as the log ring's writers do; the next waiter
// waits on it alone or with another object.
class AbandonedMutex : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(AbandonedMutex, NextWaiterGetsAbandonedAndOwnsIt) {
  const auto [several, brief] = GetParam();
  HANDLE m = CreateMutexA(nullptr, FALSE, "AbandonMe");
  HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, "LOCKED_AbandonMe");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "AbandonGo");
  HANDLE idle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(m && locked && go && idle);
  std::vector<std::string> args{"lock-and-die", "AbandonMe", "AbandonGo"};
  if (brief) args.push_back("brief");
  RunningChild child(args);
  ASSERT_EQ(WaitForSingleObject(locked, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);  // the child owns it
  SetEvent(go);
  if (several) {
    HANDLE both[] = {idle, m};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_ABANDONED_0 + 1);
  } else {
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  }
  EXPECT_EQ(child.Finish().status, 128 + SIGKILL);
  // Owned now: recursive for this thread, given up normally afterwards.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(RunChild({"try-mutex", "AbandonMe"}).out, "0 0\n");
  for (HANDLE h : {m, locked, go, idle}) CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(SingleOrSeveral, AbandonedMutex, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

struct EventCase {
  const char* name;
  BOOL manual;
  bool pulse;
  DWORD after;  // the event's state once the child has been released
};

class EventAcrossProcesses : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventAcrossProcesses, ReleasesTheWaitingChild) {
  const EventCase& c = GetParam();
  HANDLE e = CreateEventA(nullptr, c.manual, FALSE, c.name);
  ASSERT_NE(e, nullptr);
  RunningChild child({"wait-event", c.name, "4294967295"});
  AwaitWaiters(e, 1);
  ASSERT_TRUE(c.pulse ? PulseEvent(e) : SetEvent(e));
  kxtest::RunResult result = child.Finish();
  EXPECT_EQ(result.out, "0\n");
  EXPECT_EQ(WaitForSingleObject(e, 0), c.after);
  CloseHandle(e);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventAcrossProcesses,
    ::testing::Values(EventCase{"ManualSet", TRUE, false, WAIT_OBJECT_0},
                      EventCase{"AutoSet", FALSE, false, WAIT_TIMEOUT},
                      EventCase{"ManualPulse", TRUE, true, WAIT_TIMEOUT},
                      EventCase{"AutoPulse", FALSE, true, WAIT_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelProcess, PulseWithNobodyWaitingIsLost) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "NobodyWaits");
  ASSERT_TRUE(PulseEvent(e));
  EXPECT_EQ(RunChild({"wait-event", "NobodyWaits", "0"}).out, "258\n");
  CloseHandle(e);
}

TEST(KernelProcess, WaitAnyWakesOnTheEventThatIsSet) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "AnyA");
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "AnyB");
  RunningChild child({"wait-any", "4294967295", "AnyA", "AnyB"});
  AwaitWaiters(b, 1);
  SetEvent(b);
  EXPECT_EQ(child.Finish().out, "1\n");
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // auto-reset: the child took it
  EXPECT_EQ(RunChild({"wait-any", "0", "AnyA", "AnyB"}).out, "258\n");
  CloseHandle(a);
  CloseHandle(b);
}

TEST(KernelProcess, SecondCreateFileMappingReportsExistingAndSharesBytes) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "KxSegment");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "from parent");
  EXPECT_EQ(RunChild({"map-create", "KxSegment", "8192", "from child"}).out, "183 from parent\n");
  EXPECT_STREQ(view, "from child");
  // The child has closed its handle: the object lives on through this process.
  EXPECT_EQ(RunChild({"map-open", "KxSegment"}).out, "0 from child\n");
  UnmapViewOfFile(view);
  CloseHandle(m);
}

TEST(KernelProcess, MappingDisappearsAfterTheLastClose) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Fleeting");
  char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  std::strcpy(view, "gone soon");
  CloseHandle(m);
  // The view still holds the mapping, as on Windows.
  EXPECT_EQ(RunChild({"map-open", "Fleeting"}).out, "0 gone soon\n");
  UnmapViewOfFile(view);
  EXPECT_EQ(RunChild({"map-open", "Fleeting"}).out, "2\n");
  EXPECT_EQ(RunChild({"map-create", "Fleeting", "4096", "new"}).out, "0 \n");
  EXPECT_EQ(LeftoverObjects(), 0);
}

TEST(KernelProcess, ExitingProcessGivesUpTheObjectsItStillHolds) {
  EXPECT_EQ(RunChild({"leave", "LeftOpen"}).status, 0);
  EXPECT_EQ(LeftoverObjects(), 0);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "LeftOpen"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(KernelProcess, ObjectsOfACrashedProcessDoNotWedgeTheNextUser) {
  EXPECT_EQ(RunChild({"crash", "Wreck"}).status, 128 + SIGKILL);
  EXPECT_EQ(LeftoverObjects(), 4);

  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Wreck-mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE m = CreateMutexA(nullptr, FALSE, "Wreck-mutex");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Wreck-event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, "Wreck-semaphore");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  HANDLE f = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Wreck-mapping");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  char* view = static_cast<char*>(MapViewOfFile(f, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], '\0');
  UnmapViewOfFile(view);
  ReleaseMutex(m);
  for (HANDLE h : {m, e, s, f}) CloseHandle(h);
  EXPECT_EQ(LeftoverObjects(), 0);
}

// The lock a process takes on a mapping is its own until it closes the mapping: another
// process is told who holds it; a handle of another kind is no mapping to lock.
TEST(KernelProcess, AMappingsProcessLockNamesItsHolder) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Locked");
  ASSERT_NE(m, nullptr);
  pid_t holder = -1;
  EXPECT_EQ(RunChild({"map-lock", "Locked"}).out, "0\n");  // the child's lock ended with it
  ASSERT_EQ(LockMappingForProcess(m, &holder), 0);
  EXPECT_EQ(LockMappingForProcess(m, &holder), 0) << "taken again by its holder";
  EXPECT_EQ(RunChild({"map-lock", "Locked"}).out, std::to_string(EAGAIN) + " " + std::to_string(getpid()) + "\n");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(LockMappingForProcess(event, &holder), EBADF);
  CloseHandle(event);
  CloseHandle(m);
  EXPECT_EQ(LeftoverObjects(), 0);
}

TEST(KernelProcess, AMappingIsOneIncarnationForAllItsHoldersAndANewOneIsAnother) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Incarnate");
  ASSERT_NE(m, nullptr);
  const std::string first = MappingIncarnation(m);
  EXPECT_EQ(first.size(), 32u + 3 * 17) << first;
  EXPECT_EQ(RunChild({"map-incarnation", "Incarnate"}).out, first + "\n");
  // Written to and opened by others meanwhile, it is still the same one.
  EXPECT_EQ(RunChild({"map-create", "Incarnate", "4096", "bytes"}).out, "183 \n");
  EXPECT_EQ(MappingIncarnation(m), first);
  CloseHandle(m);
  m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Incarnate");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(MappingIncarnation(m), first);
  CloseHandle(m);

  // Made again over what a crashed process left behind, it is another one too.
  const kxtest::RunResult crashed = RunChild({"crash", "Relic"});
  EXPECT_EQ(crashed.status, 128 + SIGKILL);
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Relic-mapping");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(crashed.out.empty());
  EXPECT_NE(MappingIncarnation(again) + "\n", crashed.out);
  CloseHandle(again);
  // The other objects it left go as a next user opens and closes them.
  for (HANDLE h : {CreateMutexA(nullptr, FALSE, "Relic-mutex"), CreateEventA(nullptr, TRUE, FALSE, "Relic-event"),
                   CreateSemaphoreA(nullptr, 0, 1, "Relic-semaphore")}) {
    CloseHandle(h);
  }

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(MappingIncarnation(event), "");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
  EXPECT_EQ(LeftoverObjects(), 0);
}

TEST(KernelProcess, ConsoleHandlerRunsOnALayerThreadAfterRaise) {
  kxtest::RunResult result = RunChild({"console-raise"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "0 1\n");
}

struct SignalCase {
  int signal_number;
  DWORD event;
};

class ConsoleSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleSignal, SignalFromOutsideBecomesItsControlEvent) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ConsoleReady");
  RunningChild child({"console-wait", "ConsoleReady"});
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  kill(child.pid(), GetParam().signal_number);
  kxtest::RunResult result = child.Finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::to_string(GetParam().event) + " 1\n");
  CloseHandle(ready);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignal,
                         ::testing::Values(SignalCase{SIGINT, CTRL_C_EVENT},
                                           SignalCase{SIGQUIT, CTRL_BREAK_EVENT},
                                           SignalCase{SIGHUP, CTRL_CLOSE_EVENT},
                                           SignalCase{SIGTERM, CTRL_CLOSE_EVENT}));

TEST(KernelProcess, UnhandledControlEventEndsTheProcessAsTheSignalWould) {
  EXPECT_EQ(RunChild({"console-unhandled"}).status, 128 + SIGINT);
}

}  // namespace
