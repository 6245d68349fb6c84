// What the tools report as done is there, and nothing is torn, whatever happens to the process's
// I/O: kxreg import, kxattr copy (onto the machine's volume and onto FAT, through the attributes
// database), kxattr set and kxstats record run under a fault injector (fault_shim.c) that fails
// their Nth write, pwrite, fsync or fdatasync with EIO or ENOSPC, or kills them with SIGKILL
// there, for every N up to the first run that meets no fault. Each run must either succeed with
// the whole change in place, or fail with a status and a message (or die, when killed) and leave
// the state as it was or wholly changed; and a clean run afterwards must succeed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/acl_text.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

namespace {

// Bounds of one sweep: a tool that makes more I/O calls than this is swept this far only.
constexpr int kMaxFaultPoint = 120;
// A write time years before any test runs (2020-01-02).
constexpr time_t kLongAgo = 1577923200;

enum class Injected { kEio, kEnospc, kKill };

struct Outcome {
  kxtest::RunResult run;
  bool fired = false;
  std::string fault;  // the shim's line: the call, the error and the file
};

// One change a tool makes, in a prefix and directory of its own.
struct Change {
  std::string name;
  std::function<void()> setup;                 // puts the state before the change in place
  std::vector<std::string> command;            // the tool and its arguments
  std::function<std::string()> state;          // the state as the tests compare it
  std::string only_path;                       // faults only in files whose path holds this
  bool idempotent = true;                      // a second run leaves the state it found
  // Faults that the tool may get over and still succeed (SQLite ignores a failed sync of the
  // directory of its files by design, and redoes a checkpoint whose writes failed): the run
  // may then succeed, with the whole change in place.
  std::function<bool(const std::string& fault)> absorbable = [](const std::string&) { return false; };
  std::string before, after;                   // filled by the sweep from clean runs
};

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { prefix_ = dir_.File("prefix"); }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix_};
    // A sanitized tool wants its runtime first among the libraries; the shim comes first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    return env;
  }

  kxtest::RunResult Tool(const std::vector<std::string>& command) const {
    std::vector<std::string> args(command.begin() + 1, command.end());
    return kxtest::Run(kxtest::ProgramPath(command[0]), args, Env());
  }

  Outcome WithFault(const std::vector<std::string>& command, int at, Injected how, const std::string& only) const {
    const std::string report = dir_.File("fault-report");
    unlink(report.c_str());
    std::vector<std::string> env = Env();
    env.push_back("LD_PRELOAD=" + kxtest::ProgramPath("kx_fault_shim.so"));
    env.push_back("KX_FAULT_AT=" + std::to_string(at));
    env.push_back(std::string("KX_FAULT_ERRNO=") +
                  (how == Injected::kKill ? "kill" : std::to_string(how == Injected::kEio ? EIO : ENOSPC)));
    env.push_back("KX_FAULT_REPORT=" + report);
    if (!only.empty()) env.push_back("KX_FAULT_PATH=" + only);
    std::vector<std::string> args(command.begin() + 1, command.end());
    Outcome out;
    out.run = kxtest::Run(kxtest::ProgramPath(command[0]), args, env);
    struct stat st;
    out.fired = stat(report.c_str(), &st) == 0;
    if (out.fired) out.fault = kxtest::ReadFile(report);
    return out;
  }

  // Runs the change clean once (the state after it), then with a fault at every point.
  void Sweep(Change& change) {
    SCOPED_TRACE(change.name);
    change.setup();
    change.before = change.state();
    kxtest::RunResult clean = Tool(change.command);
    ASSERT_EQ(clean.status, 0) << clean.err;
    change.after = change.state();
    ASSERT_NE(change.before, change.after) << "the change must show in the state";

    for (Injected how : {Injected::kEio, Injected::kEnospc, Injected::kKill}) {
      int at = 1;
      for (; at <= kMaxFaultPoint; ++at) {
        change.setup();
        ASSERT_EQ(change.state(), change.before);
        Outcome o = WithFault(change.command, at, how, change.only_path);
        const std::string now = change.state();
        SCOPED_TRACE("fault " + std::to_string(at) + ": " + o.fault + " status " + std::to_string(o.run.status) +
                     " err " + o.run.err);
        if (!o.fired) {
          EXPECT_EQ(o.run.status, 0);
          EXPECT_EQ(now, change.after);
          break;
        }
        if (how == Injected::kKill) {
          EXPECT_EQ(o.run.status, 128 + SIGKILL);
        } else if (!(o.run.status == 0 && change.absorbable(o.fault))) {
          EXPECT_NE(o.run.status, 0) << "an injected failure is never reported as success";
          EXPECT_NE(o.run.err, "") << "and it is told";
        }
        EXPECT_TRUE(now == change.before || now == change.after) << "torn: " << now;
        if (o.run.status == 0) { EXPECT_EQ(now, change.after) << "acknowledged, so there"; }
        // Whatever the fault left, the tool works again on it.
        kxtest::RunResult again = Tool(change.command);
        EXPECT_EQ(again.status, 0) << again.err;
        if (change.idempotent) { EXPECT_EQ(change.state(), change.after); }
        if (HasFatalFailure()) return;
      }
      EXPECT_GT(at, 1) << "the change makes I/O calls";
    }
  }

  // The sync of the prefix directory itself, which SQLite makes and whose failure it ignores.
  bool PrefixDirectorySync(const std::string& fault) const {
    return fault.find("sync") != std::string::npos && fault.ends_with(" " + prefix_ + "\n");
  }

  kxtest::TempDir dir_;
  std::string prefix_;
};

// The fields of kxattr show that a copy or set changes, and where they came from.
std::string AttrState(const std::function<kxtest::RunResult()>& show) {
  kxtest::RunResult r = show();
  if (r.status != 0) return "show failed: " + r.err;
  nlohmann::json all = nlohmann::json::parse(r.out, nullptr, false);
  if (!all.is_array() || all.size() != 1) return "unreadable: " + r.out;
  const nlohmann::json& j = all[0];
  return j["attributes"].dump() + " " + j["acl"].dump() + " " + j["mode"].dump() + " db=" +
         j["from_database"].dump();
}

TEST_F(DurabilityTest, RegistryImport) {
  const std::string old_file = dir_.File("old.reg"), new_file = dir_.File("new.reg");
  kxtest::WriteFile(old_file, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\kxdur]\n\"a\"=\"old\"\n\"b\"=\"old\"\n");
  kxtest::WriteFile(new_file,
                    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\kxdur]\n\"a\"=\"new\"\n\"b\"=\"new\"\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\kxdur\\sub]\n\"c\"=dword:00000007\n");
  Change change;
  change.name = "kxreg import";
  change.setup = [&] {
    Tool({"kxreg", "delete", "HKLM\\SOFTWARE\\kxdur", "/f"});
    ASSERT_EQ(Tool({"kxreg", "import", old_file}).status, 0);
  };
  change.command = {"kxreg", "import", new_file};
  // The database file itself is written by checkpoints, which a later one redoes.
  change.absorbable = [&](const std::string& fault) {
    return PrefixDirectorySync(fault) || fault.ends_with("/registry.db\n");
  };
  change.state = [&] {
    kxtest::RunResult r = Tool({"kxreg", "query", "HKLM\\SOFTWARE\\kxdur", "/s"});
    return std::to_string(r.status) + r.out;
  };
  Sweep(change);
}

// A replaced file whose directory cannot be put on the disk after the rename is told: the
// export is in place, but the run does not say it is safe.
TEST_F(DurabilityTest, FailedDirectorySyncAfterAReplacementIsReported) {
  const std::string out = dir_.File("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(Tool({"kxreg", "add", "HKLM\\SOFTWARE\\kxdur", "/v", "a", "/d", "x", "/f"}).status, 0);
  const std::string report = dir_.File("report");
  std::vector<std::string> env = Env();
  for (const std::string& e : {"LD_PRELOAD=" + kxtest::ProgramPath("kx_fault_shim.so"), std::string("KX_FAULT_AT=2"),
                               std::string("KX_FAULT_CALLS=fsync"), "KX_FAULT_PATH=" + out,
                               "KX_FAULT_REPORT=" + report}) {
    env.push_back(e);
  }
  kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"),
                                    {"export", "HKLM\\SOFTWARE\\kxdur", out + "/x.reg", "/y"}, env);
  EXPECT_EQ(kxtest::ReadFile(report), "fsync Input/output error " + out + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("replaced, but the directory could not be put on the disk: Input/output error"),
            std::string::npos)
      << r.err;
  EXPECT_NE(kxtest::ReadFile(out + "/x.reg").find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\kxdur]"), std::string::npos);
}

TEST_F(DurabilityTest, StatisticsRecord) {
  const std::string file = dir_.File("stats.sts");
  Change change;
  change.name = "kxstats record";
  change.setup = [&] {
    unlink(file.c_str());
    ASSERT_EQ(Tool({"kxstats", "record", file, "--interval", "0", "--count", "2"}).status, 0);
  };
  change.command = {"kxstats", "record", file, "--interval", "0", "--count", "1"};
  change.only_path = file;
  change.idempotent = false;  // each run adds a record  // the registry's options are read, and may fall back, apart from it
  // Whole records only: their number (the time stamps may be equal), and whether the file
  // reads back whole.
  change.state = [&] {
    kxtest::RunResult r = Tool({"kxstats", "file", file});
    if (r.status != 0) return "unreadable: " + r.err;
    return std::to_string(std::count(r.out.begin(), r.out.end(), '\n')) + " records";
  };
  Sweep(change);
}

TEST_F(DurabilityTest, AttributesOntoTheMachinesVolume) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  kxtest::WriteFile(from, "abc");
  kxtest::SetAcl(from, ACL_TYPE_ACCESS, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(Tool({"kxattr", "set", "+H", from}).status, 0);
  auto show = [&] { return Tool({"kxattr", "show", "--json", to}); };
  Change copy;
  copy.name = "kxattr copy";
  copy.setup = [&] {
    unlink(to.c_str());
    kxtest::WriteFile(to, "abc");
    ASSERT_EQ(chmod(to.c_str(), 0644), 0);
  };
  copy.command = {"kxattr", "copy", from, to};
  copy.absorbable = [&](const std::string& fault) { return PrefixDirectorySync(fault); };
  copy.state = [&] { return AttrState(show); };
  Sweep(copy);

  Change set;
  set.name = "kxattr set";
  set.setup = copy.setup;
  set.command = {"kxattr", "set", "+S", "+A", to};
  set.absorbable = copy.absorbable;
  set.state = copy.state;
  Sweep(set);
}

TEST_F(DurabilityTest, AttributesOntoFatThroughTheDatabase) {
  std::string why;
  auto fat = kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kFat, &why);
  if (!fat) GTEST_SKIP() << why;
  const std::string first = dir_.File("first"), second = dir_.File("second"), on_fat = fat->File("f");
  kxtest::WriteFile(first, "abc");
  kxtest::WriteFile(second, "abc");
  ASSERT_EQ(Tool({"kxattr", "set", "+H", first}).status, 0);
  // The first file written long before the second: the copy then changes the FAT file's times,
  // which on FAT moves the change time its record's identity holds, before the new record is
  // committed. Every fault before that commit must leave the old record the file's own.
  const struct timespec long_ago[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, first.c_str(), long_ago, 0), 0);
  kxtest::SetAcl(second, ACL_TYPE_ACCESS, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(Tool({"kxattr", "set", "+S", second}).status, 0);
  auto show = [&] { return Tool({"kxattr", "show", "--json", on_fat}); };
  // Before each change the FAT file holds the first file's record in the database.
  auto setup = [&] {
    unlink(on_fat.c_str());
    kxtest::WriteFile(on_fat, "abc");
    kxtest::RunResult r = Tool({"kxattr", "copy", first, on_fat});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(on_fat.c_str(), &st), 0);
    ASSERT_LE(std::abs(st.st_mtime - kLongAgo), 2) << "FAT keeps write times to 2 s";
  };
  Change copy;
  copy.name = "kxattr copy onto FAT";
  copy.setup = setup;
  copy.command = {"kxattr", "copy", second, on_fat};
  copy.absorbable = [&](const std::string& fault) { return PrefixDirectorySync(fault); };
  copy.state = [&] { return AttrState(show); };
  Sweep(copy);

  Change set;
  set.name = "kxattr set on FAT";
  set.setup = setup;
  set.command = {"kxattr", "set", "+A", on_fat};
  set.absorbable = copy.absorbable;
  set.state = copy.state;
  Sweep(set);
}

}  // namespace
