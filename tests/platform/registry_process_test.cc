// The registry store across processes: many writers at once, a writer killed mid-change,
// damaged, foreign and read-only stores.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "tests/platform/registry_tree.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

constexpr size_t kLoopValueSize = 65536;  // as registry_child loop writes

std::string Query(HKEY key, const char* name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
    return "<unreadable>";
  }
  data.resize(size);
  return data;
}

TEST(RegistryProcessTest, EightWritersLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kChanges = 1000;
  // Started together, so their changes interleave; each reports unexpected results itself.
  const std::string program = kxtest::ProgramPath("registry_child");
  std::vector<std::string> statuses(kWriters);
  std::vector<std::thread> waiters;
  for (int id = 0; id < kWriters; ++id) {
    waiters.emplace_back([&, id] {
      kxtest::RunResult r = kxtest::Run(program, {"write", std::to_string(id), std::to_string(kChanges)});
      statuses[id] = std::to_string(r.status) + " " + r.err;
    });
  }
  for (std::thread& t : waiters) t.join();
  for (int id = 0; id < kWriters; ++id) EXPECT_EQ(statuses[id], "0 ") << "writer " << id;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest\\many", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int id = 0; id < kWriters; ++id) {
    for (int i = 0; i < kChanges; i += 2) {
      std::string name = "p" + std::to_string(id) + "_" + std::to_string(i);
      DWORD v = static_cast<DWORD>(i);
      ASSERT_EQ(Query(key, name.c_str()), std::string(reinterpret_cast<const char*>(&v), 4)) << name;
    }
  }
  // The shared value is whole: the last value one of the writers set.
  std::set<std::string> finals;
  for (int id = 0; id < kWriters; ++id) finals.insert(std::to_string(id) + ":" + std::to_string(kChanges - 1) + '\0');
  EXPECT_EQ(finals.count(Query(key, "shared")), 1u) << Query(key, "shared");
  DWORD count = 0;
  char name[64];
  for (;; ++count) {
    DWORD size = sizeof name;
    if (RegEnumValueA(key, count, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  EXPECT_EQ(count, static_cast<DWORD>(kWriters * kChanges / 2 + 1));
  RegCloseKey(key);
}

// Starts registry_child loop with its stdout on a pipe.
pid_t StartLoop(int* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string program = kxtest::ProgramPath("registry_child");
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("loop"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  *out = fds[0];
  return pid;
}

TEST(RegistryProcessTest, WriterKilledMidChangeLeavesWholeChanges) {
  kxtest::DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest\\crash");
  int out = -1;
  pid_t pid = StartLoop(&out);
  ASSERT_GT(pid, 0);
  // Wait until it has committed a good number of values, then kill it while it writes more.
  constexpr int kCommitted = 40;
  std::string seen;
  int last = -1;
  char buf[256];
  while (last < kCommitted) {
    ssize_t n = read(out, buf, sizeof buf);
    ASSERT_GT(n, 0) << "the writer ended early";
    seen.append(buf, static_cast<size_t>(n));
    size_t end = seen.rfind('\n');
    if (end == std::string::npos) continue;
    size_t start = seen.rfind('\n', end - 1);
    last = std::stoi(seen.substr(start == std::string::npos ? 0 : start + 1, end));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(out);
  EXPECT_TRUE(WIFSIGNALED(status));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest\\crash", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Every value there is whole and they are v0, v1, ... without a gap; the reported ones are in.
  unsigned count = 0;
  for (;; ++count) {
    char name[32];
    DWORD size = sizeof name;
    if (RegEnumValueA(key, count, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ASSERT_EQ(std::string(name), "v" + std::to_string(count));
    std::string data = Query(key, name);
    ASSERT_EQ(data.size(), kLoopValueSize) << name;
    for (size_t j = 0; j < data.size(); ++j) {
      ASSERT_EQ(static_cast<unsigned char>(data[j]), (count + j) % 251) << name << " byte " << j;
    }
  }
  EXPECT_GE(count, static_cast<unsigned>(last + 1));
  // And the store takes changes again.
  EXPECT_EQ(RegSetValueExA(key, "after", 0, REG_SZ, reinterpret_cast<const BYTE*>("ok"), 3), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryProcessTest, AnotherProcessDeletingAKeyKillsItsHandles) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest\\shortlived", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  kxtest::RunResult r =
      kxtest::Run(kxtest::ProgramPath("kxreg"), {"delete", "HKLM\\SOFTWARE\\kxtest\\shortlived", "/f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(RegistryStoreTest, PrefixIsCreatedWithTheStore) {
  kxtest::TempDir dir;
  const std::string root = dir.File("p");
  ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
  ASSERT_EQ(chmod(root.c_str(), 0750), 0);
  Prefix prefix;
  std::string error;
  ASSERT_TRUE(Prefix::Open(root, &prefix, &error)) << error;
  struct stat st;
  ASSERT_EQ(stat(prefix.Path("registry.db").c_str(), &st), 0);
  // The group may read the directory, but not the store: a reader could lock it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, prefix.Owner());
  // It is a store already: the tools read it at once.
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"query", "HKLM"}, {"KESTRIX_PREFIX=" + root});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n");
}

// A prefix in a temporary directory whose registry.db holds `bytes`.
std::string PrefixWithStore(const kxtest::TempDir& dir, const std::string& bytes) {
  const std::string root = dir.File("p");
  mkdir(root.c_str(), 0700);
  kxtest::WriteFile(root + "/registry.db", bytes);
  return root;
}

std::string ForeignDatabase(const kxtest::TempDir& dir) {
  const std::string path = dir.File("foreign.db");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return kxtest::ReadFile(path);
}

// The bytes of a real store holding one value, its log folded into the file.
std::string RealStore() {
  kxtest::TempDir source;
  const std::string root = source.File("p");
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"add", "HKLM\\SOFTWARE\\x", "/v", "kept", "/d", "1"},
                                    {"KESTRIX_PREFIX=" + root});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string path = root + "/registry.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return kxtest::ReadFile(path);
}

// A real store with its tables' pages overwritten, the header and schema page left alone.
std::string DamagedStore() {
  std::string bytes = RealStore();
  EXPECT_GT(bytes.size(), 4096u);
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
  return bytes;
}

// A real store with `count` bytes at `offset` of its header overwritten.
std::string DamagedHeader(size_t offset, size_t count) {
  std::string bytes = RealStore();
  for (size_t i = offset; i < offset + count; ++i) bytes[i] = static_cast<char>(0xA5);
  return bytes;
}

TEST(RegistryStoreTest, DamagedOrForeignStoreGivesAClearError) {
  kxtest::TempDir work;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<LONG> codes;  // what RegOpenKeyExA may answer
    const char* reason;       // SQLite's words, when they are known
  } cases[] = {
      {"garbage", std::string(8192, 'g'), {ERROR_BADDB}, "file is not a database"},
      {"foreign database", ForeignDatabase(work), {ERROR_BADDB}, "not a registry store"},
      {"damaged pages", DamagedStore(), {ERROR_REGISTRY_CORRUPT, ERROR_BADDB}, ""},
      {"damaged magic", DamagedHeader(0, 4), {ERROR_BADDB}, "file is not a database"},
      {"damaged page size", DamagedHeader(16, 4), {ERROR_BADDB}, "file is not a database"},
  };
  for (const Case& c : cases) {
    kxtest::TempDir dir;
    const std::string root = PrefixWithStore(dir, c.bytes);
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("registry_child"), {"probe"}, {"KESTRIX_PREFIX=" + root});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    int open = 0, create = 0, set = 0, query = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "open=%d create=%d set=%d query=%d", &open, &create, &set, &query), 4)
        << r.out;
    bool documented = false;
    for (LONG code : c.codes) documented = documented || open == code;
    EXPECT_TRUE(documented) << c.what << ": " << r.out;
    EXPECT_EQ(create, open) << c.what;
    EXPECT_NE(r.out.find("error=registry store " + root + "/registry.db: " + c.reason), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not an error"), std::string::npos) << r.out;
    // The file is left as it was.
    EXPECT_EQ(kxtest::ReadFile(root + "/registry.db"), c.bytes) << c.what;

    kxtest::RunResult tool = kxtest::Run(kxtest::ProgramPath("kxreg"), {"query", "HKLM"}, {"KESTRIX_PREFIX=" + root});
    EXPECT_EQ(tool.status, 1) << c.what;
    EXPECT_EQ(tool.err.rfind("kxreg: registry store " + root + "/registry.db: " + c.reason, 0), 0u) << tool.err;
    EXPECT_EQ(tool.err.find("not an error"), std::string::npos) << tool.err;
  }
}

TEST(RegistryStoreTest, StoreThatMayNotBeWrittenIsReadOnly) {
  kxtest::TempDir dir;
  // A prefix shared with the group 65534 (group-writable, setgid), with a store only its owner
  // may write.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string root = dir.File("p");
  ASSERT_EQ(mkdir(root.c_str(), 0770), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root.c_str(), 0, 65534), 0);
  }
  ASSERT_EQ(chmod(root.c_str(), 02770), 0);
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"add", "HKLM\\SOFTWARE", "/v", "kept", "/d", "yes"},
                                    {"KESTRIX_PREFIX=" + root});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    ASSERT_EQ(chmod((root + "/" + file).c_str(), 0444), 0) << file;
  }
  // root may write anything, so as root the probe runs as nobody.
  std::vector<std::string> args = {"probe"};
  if (geteuid() == 0) args.push_back("nobody");
  r = kxtest::Run(kxtest::ProgramPath("registry_child"), args, {"KESTRIX_PREFIX=" + root});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "open=0 create=" + std::to_string(ERROR_ACCESS_DENIED) + " set=" + std::to_string(ERROR_ACCESS_DENIED) +
                " query=0")
      << r.out;
}

}  // namespace
