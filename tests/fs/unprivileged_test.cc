// The native primitives run by an unprivileged user and by root, with and without backup
// intent: the host's permissions decide for the user, root passes as a backup operator does.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_io.h"
#include "platform/win_error.h"
#include "tests/support/test_support.h"

namespace {

class Unprivileged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    user_ = std::make_unique<kxtest::TestUser>("ntf");
    if (!user_->Ok()) GTEST_SKIP() << "no test user: " << user_->Error();
    chmod(dir_.Path().c_str(), 0755);
    kxtest::WriteFile(dir_.File("secret"), "root only");
    chmod(dir_.File("secret").c_str(), 0600);
    kxtest::WriteFile(dir_.File("public"), "anyone");
    chmod(dir_.File("public").c_str(), 0644);
    kxtest::WriteFile(dir_.File("own"), "the user's");
    chmod(dir_.File("own").c_str(), 0600);
    kxtest::GiveTo(*user_, dir_.File("own"));
    mkdir(dir_.File("closed").c_str(), 0755);  // root's: the user may not add or remove names
    kxtest::WriteFile(dir_.File("closed/victim"), "x");
  }

  // fs_child's output, run as the user or as root; each gets a prefix of its own.
  std::string As(bool root, const std::vector<std::string>& args) {
    const std::vector<std::string> unset = {"KX_TEST_PREFIX", "KESTRIX_PREFIX"};
    kxtest::RunResult r;
    if (root) {
      std::vector<std::string> full = {"-u", "KX_TEST_PREFIX", "-u", "KESTRIX_PREFIX",
                                       kxtest::ProgramPath("fs_child")};
      full.insert(full.end(), args.begin(), args.end());
      r = kxtest::Run("/usr/bin/env", full);
    } else {
      r = kxtest::RunAs(*user_, kxtest::ProgramPath("fs_child"), args, {}, unset);
    }
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  kxtest::TempDir dir_;
  std::unique_ptr<kxtest::TestUser> user_;
};

TEST_F(Unprivileged, OpensWithAndWithoutBackupIntent) {
  struct Case {
    const char* file;
    bool root;
    const char* backup;  // KxOpenFile: backup intent
    const char* plain;   // CreateFileA without it
  } cases[] = {
      {"secret", false, "5\n", "5\n"}, {"secret", true, "0\n", "0\n"},
      {"public", false, "0\n", "0\n"}, {"public", true, "0\n", "0\n"},
      {"own", false, "0\n", "0\n"},    {"own", true, "0\n", "0\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(c.file);
    EXPECT_EQ(As(c.root, {"open", path, "backup"}), c.backup) << c.file << (c.root ? " as root" : " as user");
    EXPECT_EQ(As(c.root, {"open", path, "plain"}), c.plain) << c.file << (c.root ? " as root" : " as user");
  }
}

TEST_F(Unprivileged, NamesInADirectoryTheUserMayNotWrite) {
  EXPECT_EQ(As(false, {"delete", dir_.File("closed/victim")}), "5\n");
  EXPECT_EQ(As(false, {"mkdir", dir_.File("closed/sub")}), "5\n");
  EXPECT_TRUE(kxtest::ReadFile(dir_.File("closed/victim")) == "x");
  EXPECT_EQ(As(true, {"mkdir", dir_.File("closed/sub")}), "0\n");
  EXPECT_EQ(As(true, {"delete", dir_.File("closed/victim")}), "0\n");
  struct stat st;
  EXPECT_NE(stat(dir_.File("closed/victim").c_str(), &st), 0);
}

TEST_F(Unprivileged, OpenByFileIdNeedsThePrivilege) {
  struct stat st;
  ASSERT_EQ(stat(dir_.File("public").c_str(), &st), 0);
  const std::string root_answer = As(true, {"byid", dir_.File("public")});
  if (root_answer == "50\n") GTEST_SKIP() << "the volume of " << dir_.Path() << " gives no short file ids";
  EXPECT_EQ(root_answer, "0\n");
  EXPECT_EQ(As(false, {"byid", dir_.File("public")}), "5\n");
}

}  // namespace

namespace {

// The user writes a root-owned file in root's directory (it may change the file, not the name)
// and sets the pending-delete mark on it with a plain tool, before root opens it and while root
// holds it open. Neither root's open nor its close may remove the name, and the open succeeds.
TEST_F(Unprivileged, APlantedDeleteMarkRemovesNothing) {
  const std::string victim = dir_.File("shared");
  kxtest::WriteFile(victim, "root's data");
  chmod(victim.c_str(), 0666);
  const auto plant = [&] {
    const std::string script = "import os; os.setxattr('" + victim + "', 'user.kestrix.delete_pending', b'1')";
    return kxtest::RunAs(*user_, "/usr/bin/python3", {"-c", script}).status;
  };
  if (plant() != 0) GTEST_SKIP() << "the volume of " << dir_.Path() << " keeps no user attributes";
  for (int round = 0; round < 2; ++round) {
    HANDLE h = CreateFileA(victim.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "round " << round << ": error " << GetLastError();
    ASSERT_EQ(plant(), 0);  // again while root holds the file
    CloseHandle(h);
    EXPECT_EQ(kxtest::ReadFile(victim), "root's data") << "round " << round;
  }
}

}  // namespace
