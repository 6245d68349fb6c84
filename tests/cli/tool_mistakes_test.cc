// The tools meet a person's mistakes with files: every command that opens a file is given a
// missing one, a directory, one in a missing directory and (as an unprivileged user) one it
// may not read or write. Each must end with one line "TOOL: FILE: reason" carrying the host's
// reason and a status from 1 to 127, never a crash. And the same drive path given to each
// tool reaches the same host file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

// The address space of a tool under test is cut down with ulimit, which the sanitizers' own
// reservations cannot live with.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_TEST_SANITIZED 1
#endif

namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "HKCU\\Software\\kxtest-mistakes";

// A command of a tool with the file operand in its place: "@" stands for the file.
struct Command {
  const char* tool;
  std::vector<std::string> args;
  bool writes;    // the file is created or replaced, not read
  bool metadata;  // only the file's metadata is used: a directory or an unreadable file is no mistake
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"kxsched", {"dump", "@"}, false, false},
      {"kxsched", {"check", "@"}, false, false},
      {"kxsched", {"check", "--layout", "new", "@"}, false, false},
      {"kxsched", {"convert", "@", "{out}"}, false, false},
      {"kxsched", {"convert", "{in}", "@"}, true, false},
      {"kxsched", {"sample", "@"}, true, false},
      {"kxreg", {"import", "@"}, false, false},
      {"kxreg", {"export", kKey, "@", "/y"}, true, false},
      {"kxstats", {"file", "@"}, false, false},
      {"kxstats", {"record", "--count", "1", "@"}, true, false},
      {"kxattr", {"show", "@"}, false, true},
      {"kxattr", {"copy", "@", "{in}"}, false, true},
      {"kxattr", {"set", "+A", "@"}, false, true},
  };
  return commands;
}

enum class Mistake { kMissing, kDirectory, kMissingParent, kNoPermission };

const char* MistakeName(Mistake m) {
  switch (m) {
    case Mistake::kMissing: return "missing";
    case Mistake::kDirectory: return "directory";
    case Mistake::kMissingParent: return "missing parent";
    case Mistake::kNoPermission: return "no permission";
  }
  return "";
}

class ToolMistakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_.File("prefix");
    // A good schedule file and a registry key, so that only the file under test is wrong.
    ASSERT_EQ(Tool("kxsched", {"sample", dir_.File("in.sts")}).status, 0);
    ASSERT_EQ(Tool("kxreg", {"add", kKey, "/v", "v", "/d", "1", "/f"}).status, 0);
  }

  kxtest::RunResult Tool(const std::string& tool, const std::vector<std::string>& args) {
    return kxtest::Run(kxtest::ProgramPath(tool), args, {"KESTRIX_PREFIX=" + prefix_});
  }

  std::vector<std::string> Args(const Command& c, const std::string& file) const {
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(a == "@" ? file : a == "{in}" ? dir_.File("in.sts") : a == "{out}" ? dir_.File("out.sts") : a);
    }
    return args;
  }

  // Checks one line "TOOL: FILE: ... REASON" and a status that is a plain failure.
  static void ExpectFailure(const kxtest::RunResult& r, const Command& c, const std::string& file,
                            const std::string& reason, const std::string& what) {
    EXPECT_GE(r.status, 1) << what;
    EXPECT_LE(r.status, 127) << what;
    const std::string head = std::string(c.tool) + ": " + file + ": ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << what << ": " << r.err;
  }

  kxtest::TempDir dir_;
  std::string prefix_;
};

TEST_F(ToolMistakesTest, EveryFileMistakeIsOneLineWithTheHostsReason) {
  const std::string directory = dir_.File("a-directory");
  fs::create_directory(directory);
  struct Case {
    Mistake mistake;
    std::string file;
    std::string reason;
  } cases[] = {
      {Mistake::kMissing, dir_.File("absent.sts"), "No such file or directory"},
      {Mistake::kDirectory, directory, "Is a directory"},
      {Mistake::kMissingParent, dir_.File("no-such-dir/file.sts"), "No such file or directory"},
  };
  for (const Command& c : Commands()) {
    for (const Case& k : cases) {
      // A missing file is no mistake for a command that creates it.
      if (c.writes && k.mistake == Mistake::kMissing) continue;
      if (c.metadata && k.mistake == Mistake::kDirectory) continue;
      const std::string what = std::string(c.tool) + " " + c.args[0] + " (" + MistakeName(k.mistake) + ")";
      ExpectFailure(Tool(c.tool, Args(c, k.file)), c, k.file, k.reason, what);
    }
  }
  // Nothing was made by the failed writes.
  EXPECT_FALSE(fs::exists(dir_.File("no-such-dir")));
  EXPECT_TRUE(fs::is_empty(directory));
}

// Root reads and writes everything; an unprivileged user meets the permission bits.
TEST_F(ToolMistakesTest, FilesTheUserMayNotUseArePermissionDenied) {
  kxtest::TestUser user("mistakes");
  if (!user.Ok()) GTEST_SKIP() << "needs root to run the tools as an unprivileged user: " << user.Error();
  const std::string user_prefix = dir_.File("user-prefix");
  const std::string locked = dir_.File("locked");
  fs::create_directory(locked);
  const std::string unreadable = locked + "/unreadable.sts";
  ASSERT_EQ(Tool("kxsched", {"sample", unreadable}).status, 0);
  const std::string in = locked + "/in.sts";
  ASSERT_EQ(Tool("kxsched", {"sample", in}).status, 0);
  kxtest::GiveTo(user, dir_.Path());
  chmod(unreadable.c_str(), 0200);
  const std::string unwritable_dir = locked + "/unwritable";
  fs::create_directory(unwritable_dir);
  chmod(unwritable_dir.c_str(), 0555);
  const std::string in_unwritable = unwritable_dir + "/new.sts";
  ASSERT_EQ(Tool("kxreg", {"add", kKey, "/v", "v", "/d", "1", "/f"}).status, 0);
  for (const Command& c : Commands()) {
    if (c.metadata) continue;
    const std::string file = c.writes ? in_unwritable : unreadable;
    std::vector<std::string> args = Args(c, file);
    for (std::string& a : args) {
      if (a == dir_.File("in.sts")) a = in;
      if (a == dir_.File("out.sts")) a = locked + "/out.sts";
    }
    // kxreg export needs the key in the user's own prefix.
    if (std::string(c.tool) == "kxreg") {
      kxtest::RunAs(user, kxtest::ProgramPath("kxreg"), {"add", kKey, "/v", "v", "/d", "1", "/f"},
                    {"KESTRIX_PREFIX=" + user_prefix});
    }
    const kxtest::RunResult r =
        kxtest::RunAs(user, kxtest::ProgramPath(c.tool), args, {"KESTRIX_PREFIX=" + user_prefix});
    ExpectFailure(r, c, file, "Permission denied", std::string(c.tool) + " " + c.args[0]);
  }
  EXPECT_FALSE(fs::exists(in_unwritable));
}

// A full volume: the sample and the converted copy are refused with the host's reason, and
// neither leaves a part of a file behind.
TEST_F(ToolMistakesTest, AFullDiskIsToldAndLeavesNoPartialFile) {
  std::string why_not;
  std::unique_ptr<kxtest::ScratchVolume> volume =
      kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kTmpfs, &why_not);
  if (volume == nullptr) GTEST_SKIP() << why_not;
  const std::string out = volume->File("out.sts");
  kxtest::WriteFile(out, "old");
  ASSERT_TRUE(volume->Fill("filler"));
  const std::string sample = volume->File("sample.sts");
  kxtest::RunResult r = Tool("kxsched", {"sample", "--entries", "50", "--paths", "50", sample});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxsched: " + sample + ": cannot write it: No space left on device\n");
  r = Tool("kxsched", {"convert", dir_.File("in.sts"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxsched: " + out + ": not written: No space left on device\n");
  EXPECT_EQ(kxtest::ReadFile(out), "old");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(volume->Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "out.sts"}));
}

// Output that cannot be written (a full disk) fails the command and says so, in every tool.
TEST_F(ToolMistakesTest, StandardOutputThatCannotBeWrittenIsAFailure) {
  const std::string in = dir_.File("in.sts");
  ASSERT_EQ(Tool("kxsched", {"convert", in, dir_.File("new.sts")}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"kxsched", "dump", in},  {"kxsched", "check", in}, {"kxsched", "diff", in, dir_.File("new.sts")}, {"kxsched", "where"},
      {"kxsched", "--help"},    {"kxopt", "list"},        {"kxopt", "get", "LogDir"},  {"kxopt", "--help"},
      {"kxattr", "show", in},   {"kxlog", "--help"},        {"kxstats", "--help"},
      {"kxreg", "query", kKey},  {"kxreg", "--help"},
  };
  for (const std::vector<std::string>& c : commands) {
    std::string line = "exec '" + kxtest::ProgramPath(c[0]) + "'";
    for (std::size_t i = 1; i < c.size(); ++i) line += " '" + c[i] + "'";
    const kxtest::RunResult r = kxtest::Run("/bin/sh", {"-c", line + " >/dev/full"}, {"KESTRIX_PREFIX=" + prefix_});
    const std::string what = c[0] + " " + c[1];
    EXPECT_EQ(r.status, 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << what << ": " << r.err;
  }
}

// Running out of memory is one line naming the tool and status 1, never an abort: each command
// here reads a whole file far larger than the address space the tool is left.
TEST_F(ToolMistakesTest, RunningOutOfMemoryIsAClearError) {
#if defined(KX_TEST_SANITIZED)
  GTEST_SKIP() << "a sanitizer build reserves more address space than the limit allows";
#else
  const std::string large = dir_.File("large");
  kxtest::WriteFile(large, "");
  ASSERT_EQ(truncate(large.c_str(), off_t{300} << 20), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"kxreg", "import", large},
      {"kxsched", "diff", large, large},
  };
  for (const std::vector<std::string>& c : commands) {
    std::string line = "ulimit -v 102400; exec '" + kxtest::ProgramPath(c[0]) + "'";
    for (std::size_t i = 1; i < c.size(); ++i) line += " '" + c[i] + "'";
    const kxtest::RunResult r = kxtest::Run("/bin/sh", {"-c", line}, {"KESTRIX_PREFIX=" + prefix_});
    EXPECT_EQ(r.status, 1) << c[0] << " " << c[1] << ": " << r.err;
    EXPECT_EQ(r.err, c[0] + ": out of memory\n") << c[0] << " " << c[1];
  }
#endif
}

// One drive path, given to each tool, reaches one host file under the prefix's drive c:.
TEST_F(ToolMistakesTest, ADrivePathReachesTheSameHostFileInEveryTool) {
  const std::string drive_dir = prefix_ + "/drive_c/shared";
  fs::create_directories(drive_dir);
  const std::string schedule = "c:\\shared\\s.sts";
  const std::string exported = "C:/shared/e.reg";
  kxtest::RunResult r = Tool("kxsched", {"sample", schedule});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::is_regular_file(drive_dir + "/s.sts"));
  r = Tool("kxsched", {"check", schedule});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(schedule + ": well-formed in the old layout", 0), 0u) << r.out;
  r = Tool("kxsched", {"convert", schedule, "c:\\shared\\new.sts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tool("kxsched", {"check", "--layout", "new", drive_dir + "/new.sts"}).status, 0);
  r = Tool("kxattr", {"set", "+R", schedule});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((drive_dir + "/s.sts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only reaches the host file's permission bits";
  r = Tool("kxreg", {"export", kKey, exported, "/y"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::is_regular_file(drive_dir + "/e.reg"));
  EXPECT_NE(kxtest::ReadFile(drive_dir + "/e.reg").find("kxtest-mistakes"), std::string::npos);
  ASSERT_EQ(Tool("kxreg", {"delete", kKey, "/f"}).status, 0);
  r = Tool("kxreg", {"import", "c:\\shared\\e.reg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tool("kxreg", {"query", kKey, "/v", "v"}).status, 0);
  // A relative path is taken from the current directory, as the host takes it.
  r = kxtest::Run("/bin/sh", {"-c", "cd '" + drive_dir + "' && '" + kxtest::ProgramPath("kxsched") + "' dump s.sts"},
                  {"KESTRIX_PREFIX=" + prefix_});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
