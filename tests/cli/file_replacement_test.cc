// The files the tools replace whole (kxreg export, kxsched convert and sample): only a regular
// file or a new name is ever replaced; anything else is refused in one line and left as it was,
// including a link another user planted; a new file is never group- or world-writable; an
// interrupted sample leaves the old file and no temporary behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kReplacedKey = "HKLM\\SOFTWARE\\replaced";

class FileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Tool("kxreg", {"add", kReplacedKey, "/v", "v", "/d", "1"}).status, 0);
    ASSERT_EQ(Tool("kxsched", {"sample", "--entries", "2", input_}).status, 0);
  }
  std::vector<std::string> Env() const { return {"KESTRIX_PREFIX=" + dir_.File("prefix")}; }
  kxtest::RunResult Tool(const std::string& tool, const std::vector<std::string>& args) {
    return kxtest::Run(kxtest::ProgramPath(tool), args, Env());
  }
  // The three ways a tool replaces a file, each writing to `target`.
  struct Writer {
    std::string tool;
    std::vector<std::string> args;
  };
  std::vector<Writer> Writers(const std::string& target) const {
    return {{"kxreg", {"export", kReplacedKey, target, "/y"}},
            {"kxsched", {"convert", input_, target}},
            {"kxsched", {"sample", target}}};
  }
  std::vector<std::string> Names(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  kxtest::TempDir dir_;
  const std::string input_ = dir_.File("in.sts");
};

TEST_F(FileReplacementTest, OnlyARegularFileIsReplaced) {
  const std::string work = dir_.File("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string fifo = work + "/fifo";
  const std::string real = work + "/real";
  const std::string link = work + "/link";
  const std::string dangling = work + "/dangling";
  const std::string node = work + "/node";
  const std::string subdir = work + "/dir";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  kxtest::WriteFile(real, "precious");
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  ASSERT_EQ(symlink("absent", dangling.c_str()), 0);
  ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
  const bool root = geteuid() == 0;
  // A character device like the null device, made here so no real device node is touched.
  if (root) {
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const std::vector<std::string> before = Names(work);

  struct Case {
    std::string target;
    std::string reason;
  };
  std::vector<Case> cases = {{fifo, "not a regular file"},
                             {link, "not a regular file"},
                             {dangling, "not a regular file"},
                             {subdir, "Is a directory"}};
  if (root) cases.push_back({node, "not a regular file"});
  for (const Case& c : cases) {
    for (const Writer& w : Writers(c.target)) {
      const std::string what = w.tool + " " + w.args[0] + " onto " + c.target;
      kxtest::RunResult r = Tool(w.tool, w.args);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, w.tool + ": " + c.target + ": " + c.reason + "\n") << what;
    }
  }
  // Nothing was made, replaced or followed.
  EXPECT_EQ(Names(work), before);
  EXPECT_EQ(Names(subdir), std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kxtest::ReadFile(real), "precious");
  EXPECT_FALSE(std::filesystem::exists(work + "/absent"));
  if (root) {
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }

  // A regular file is replaced, and a link beside it to a regular file is not followed later.
  for (const Writer& w : Writers(real)) EXPECT_EQ(Tool(w.tool, w.args).status, 0) << w.tool << " " << w.args[0];
  ASSERT_EQ(lstat(real.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(kxtest::ReadFile(real), "precious");
  EXPECT_EQ(Names(work), before);
}

// Another user plants a link in a directory both may write, naming a file only root may read;
// root's tools refuse it and the file keeps its contents. A regular file of that user's that
// root replaces stays the user's.
TEST_F(FileReplacementTest, PlantedLinkIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
  kxtest::TestUser user("kxrepl");
  if (!user.Ok()) GTEST_SKIP() << "no second user: " << user.Error();
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const std::string secret = dir_.File("secret");
  kxtest::WriteFile(secret, "root only");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/out";
  ASSERT_EQ(kxtest::RunAs(user, "/bin/ln", {"-s", secret, planted}).status, 0);
  for (const Writer& w : Writers(planted)) {
    kxtest::RunResult r = Tool(w.tool, w.args);
    EXPECT_EQ(r.status, 1) << w.tool << " " << w.args[0];
    EXPECT_EQ(r.err, w.tool + ": " + planted + ": not a regular file\n");
  }
  EXPECT_EQ(kxtest::ReadFile(secret), "root only");
  EXPECT_EQ(Names(shared), std::vector<std::string>{"out"});

  // A regular file of the other user's is replaced, and stays that user's with its mode.
  ASSERT_EQ(unlink(planted.c_str()), 0);
  const std::string theirs = shared + "/theirs";
  kxtest::WriteFile(theirs, "old");
  ASSERT_EQ(chown(theirs.c_str(), user.Uid(), user.Gid()), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0640), 0);
  for (const Writer& w : Writers(theirs)) {
    kxtest::RunResult r = Tool(w.tool, w.args);
    ASSERT_EQ(r.status, 0) << w.tool << " " << w.args[0] << ": " << r.err;
    struct stat st;
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.Uid()) << w.tool << " " << w.args[0];
    EXPECT_EQ(st.st_gid, user.Gid()) << w.tool << " " << w.args[0];
    EXPECT_EQ(st.st_mode & 07777, 0640u) << w.tool << " " << w.args[0];
  }
  EXPECT_NE(kxtest::ReadFile(theirs), "old");
  EXPECT_EQ(Names(shared), std::vector<std::string>{"theirs"});
}

// Another user's link as a directory on the way: root follows it for no tool, reading or
// writing, and says so in one line naming the link and its owner; nothing behind it changes.
TEST_F(FileReplacementTest, ALinkOnTheWayIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
  kxtest::TestUser user("kxway");
  if (!user.Ok()) GTEST_SKIP() << "no second user: " << user.Error();
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const std::string vault = dir_.File("vault");  // root's
  ASSERT_EQ(mkdir(vault.c_str(), 0755), 0);
  ASSERT_EQ(Tool("kxsched", {"sample", "--entries", "2", vault + "/in.sts"}).status, 0);
  ASSERT_EQ(Tool("kxreg", {"export", kReplacedKey, vault + "/in.reg", "/y"}).status, 0);
  ASSERT_EQ(Tool("kxstats", {"record", vault + "/in.stats", "--count", "1", "--interval", "0"}).status, 0);
  for (const char* name : {"out", "out.sts", "out.reg", "out.stats"}) kxtest::WriteFile(vault + "/" + name, "root's");
  const std::string home = dir_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  kxtest::GiveTo(user, home);
  const std::string link = home + "/d";
  ASSERT_EQ(kxtest::RunAs(user, "/bin/ln", {"-s", vault, link}).status, 0);
  const std::string why = ": a symbolic link owned by " + user.Name() + " on the way (" + link + "); not followed as root\n";
  const auto before = [&] {
    std::vector<std::string> contents;
    for (const std::string& name : Names(vault)) contents.push_back(name + "=" + kxtest::ReadFile(vault + "/" + name));
    return contents;
  };
  const std::vector<std::string> was = before();
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string named;  // the path the message names
  } cases[] = {
      {"kxreg", {"export", kReplacedKey, link + "/out.reg", "/y"}, link + "/out.reg"},
      {"kxreg", {"import", link + "/in.reg"}, link + "/in.reg"},
      {"kxsched", {"convert", link + "/in.sts", dir_.File("fresh.sts")}, link + "/in.sts"},
      {"kxsched", {"convert", input_, link + "/out.sts"}, link + "/out.sts"},
      {"kxsched", {"sample", link + "/out"}, link + "/out"},
      {"kxstats", {"record", link + "/out.stats", "--count", "1", "--interval", "0"}, link + "/out.stats"},
      {"kxstats", {"file", link + "/in.stats"}, link + "/in.stats"},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Tool(c.tool, c.args);
    EXPECT_EQ(r.status, 1) << c.tool << " " << c.args[0];
    EXPECT_EQ(r.err, c.tool + ": " + c.named + why) << c.tool << " " << c.args[0];
  }
  EXPECT_EQ(before(), was);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("fresh.sts")));
}

// Under umask 000 a new file is 0644; a file that was there keeps its mode.
TEST_F(FileReplacementTest, NewFilesAreNotWritableByOthers) {
  struct Case {
    mode_t existing;  // 0: no file before
    mode_t expected;
  } cases[] = {{0, 0644}, {0600, 0600}, {0664, 0664}, {02755, 0755}};
  int n = 0;
  for (const Case& c : cases) {
    for (const Writer& w : Writers("")) {
      const std::string target = dir_.File("mode" + std::to_string(n++));
      if (c.existing != 0) {
        kxtest::WriteFile(target, "old");
        ASSERT_EQ(chmod(target.c_str(), c.existing), 0);
      }
      Writer real = w;
      std::replace(real.args.begin(), real.args.end(), std::string(), target);
      std::vector<std::string> sh = {"-c", "umask 000; exec \"$@\"", "sh", kxtest::ProgramPath(real.tool)};
      sh.insert(sh.end(), real.args.begin(), real.args.end());
      kxtest::RunResult r = kxtest::Run("/bin/sh", sh, Env());
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.expected) << real.tool << " " << real.args[0] << " over mode 0" << std::oct
                                                << c.existing;
    }
  }
}

// A signal in the middle of a long sample ends it; the file it was replacing is untouched and
// its temporary file is gone.
TEST_F(FileReplacementTest, InterruptedSampleLeavesTheOldFile) {
  const std::string work = dir_.File("work");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string target = work + "/big.sts";
  kxtest::WriteFile(target, "the old sample");
  for (int signal_number : {SIGINT, SIGTERM}) {
    // Far more than can be written before the signal arrives.
    kxtest::ChildProcess child(kxtest::ProgramPath("kxsched"),
                               {"sample", "--quiet", "--entries", "65535", "--paths", "4000000000", target}, Env());
    // Wait until the temporary file has data in it, then interrupt (the bound only keeps a
    // sample that never starts from hanging the test).
    bool writing = false;
    for (int tries = 0; !writing && tries < 100000; ++tries) {
      for (const std::string& name : Names(work)) {
        struct stat st;
        if (name != "big.sts" && stat((work + "/" + name).c_str(), &st) == 0 && st.st_size > 0) writing = true;
      }
      if (!writing) usleep(1000);
    }
    ASSERT_TRUE(writing) << "the sample never wrote its temporary file";
    EXPECT_EQ(child.Kill(signal_number), 128 + signal_number);
    EXPECT_EQ(kxtest::ReadFile(target), "the old sample");
    EXPECT_EQ(Names(work), std::vector<std::string>{"big.sts"});
  }
}

}  // namespace
