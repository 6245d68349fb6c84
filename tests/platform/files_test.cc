#include "platform/files/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/prefix.h"
#include "platform/win_error.h"
#include "tests/support/test_support.h"

namespace {

// The prefix is made on first use; these tests write into it before any platform call does.
std::string DriveC(const std::string& relative) { return Prefix::Get()->Path("drive_c/" + relative); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(MoveFileExTest, ReplacesTheTargetByRenaming) {
  kxtest::WriteFile(DriveC("temp/sched1"), "converted");
  kxtest::WriteFile(DriveC("schedule.sts"), "original");
  const ino_t moved = Inode(DriveC("temp/sched1"));

  ASSERT_TRUE(MoveFileExA("c:\\temp\\sched1", "C:\\schedule.sts", MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  EXPECT_EQ(kxtest::ReadFile(DriveC("schedule.sts")), "converted");
  EXPECT_EQ(Inode(DriveC("schedule.sts")), moved) << "the file itself is moved, not copied";
  EXPECT_FALSE(Exists(DriveC("temp/sched1")));
}

TEST(MoveFileExTest, WithoutReplaceLeavesAnExistingTargetAlone) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("from"), "new");
  kxtest::WriteFile(dir.File("to"), "old");
  EXPECT_FALSE(MoveFileExA(dir.File("from").c_str(), dir.File("to").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(kxtest::ReadFile(dir.File("from")), "new");
  EXPECT_EQ(kxtest::ReadFile(dir.File("to")), "old");

  EXPECT_TRUE(MoveFileExA(dir.File("from").c_str(), dir.File("fresh").c_str(), MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(kxtest::ReadFile(dir.File("fresh")), "new");
  EXPECT_FALSE(Exists(dir.File("from")));
}

TEST(MoveFileExTest, FailuresNameTheCauseAndChangeNothing) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("from"), "data");
  ASSERT_EQ(mkdir(dir.File("subdir").c_str(), 0700), 0);
  struct Case {
    std::string from, to;
    DWORD flags;
    DWORD error;
  };
  const std::vector<Case> cases = {
      {dir.File("missing"), dir.File("to"), MOVEFILE_REPLACE_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir.File("from"), dir.File("no/such/dir/to"), MOVEFILE_REPLACE_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir.File("from"), dir.File("no/such/dir/to"), 0, ERROR_PATH_NOT_FOUND},
      {dir.File("from"), "q:\\to", MOVEFILE_REPLACE_EXISTING, ERROR_PATH_NOT_FOUND},
      {"q:\\from", dir.File("to"), MOVEFILE_REPLACE_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir.File("from"), dir.File("subdir"), MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {dir.File("from"), dir.File("to"), MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_NOT_SUPPORTED},
      {dir.File("from"), dir.File("to"), MOVEFILE_CREATE_HARDLINK, ERROR_NOT_SUPPORTED},
      {dir.File("from"), dir.File("to"), 0x100, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(MoveFileExA(c.from.c_str(), c.to.c_str(), c.flags)) << c.from << " -> " << c.to;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(kxtest::ReadFile(dir.File("from")), "data");
    EXPECT_FALSE(Exists(dir.File("to")));
  }
  EXPECT_FALSE(MoveFileExA(nullptr, dir.File("to").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(MoveFileExA(dir.File("from").c_str(), nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MoveFileExTest, NeverCopiesAcrossFileSystems) {
  struct stat shm, tmp;
  kxtest::TempDir dir;
  if (stat("/dev/shm", &shm) != 0 || stat(dir.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "/dev/shm and " << dir.Path() << " are on one file system";
  }
  const std::string other = "/dev/shm/kx-move-" + std::to_string(getpid());
  kxtest::WriteFile(other, "converted");
  kxtest::WriteFile(dir.File("schedule.sts"), "original");
  for (DWORD flags : {MOVEFILE_REPLACE_EXISTING, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED}) {
    EXPECT_FALSE(MoveFileExA(other.c_str(), dir.File("schedule.sts").c_str(), flags));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(kxtest::ReadFile(other), "converted");
    EXPECT_EQ(kxtest::ReadFile(dir.File("schedule.sts")), "original");
  }
  unlink(other.c_str());
}

}  // namespace
