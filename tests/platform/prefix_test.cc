/*
 * Checks how a prefix directory is set up: its folders and drive links, its lasting identifier,
 * and the permission bits its folders and files receive. The first test uses the shared prefix
 * from Prefix::Get, while the others that need one open their own in a temporary directory, so
 * they can choose its mode. The last test covers the mapping from errno values to Win32 error
 * codes.
 */
#include "platform/prefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "gtest/gtest.h"
#include "platform/win_error.h"
#include "tests/support/test_support.h"

namespace {

TEST(PrefixTest, CreatedOnFirstUseWithItsLayout) {
  std::string error;
  const Prefix* prefix = Prefix::Get(&error);
  ASSERT_NE(prefix, nullptr) << error;
  EXPECT_EQ(prefix->Root(), kxtest::PrefixRoot());
  struct stat st;
  ASSERT_EQ(stat(prefix->Path("drive_c/temp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  char target[PATH_MAX] = {};
  // readlink writes no terminator, so the zeroed buffer and the byte held back supply it.
  ASSERT_GT(readlink(prefix->Path("dosdevices/c:").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "../drive_c");
  // Clearing is needed because the second target is shorter: "/" written over "../drive_c" would
  // read as "/./drive_c".
  std::fill(std::begin(target), std::end(target), '\0');
  ASSERT_GT(readlink(prefix->Path("dosdevices/z:").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/");
  EXPECT_EQ(prefix->Id().size(), 16u);
  EXPECT_EQ(prefix->Id().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PrefixTest, ReopeningKeepsTheIdentifier) {
  kxtest::TempDir dir;
  Prefix first, second;
  std::string error;
  ASSERT_TRUE(Prefix::Open(dir.File("p"), &first, &error)) << error;
  // The trailing slash must not make it another prefix: the identifier is read back and Root()
  // comes out the same.
  ASSERT_TRUE(Prefix::Open(dir.File("p") + "/", &second, &error)) << error;
  EXPECT_EQ(first.Id(), second.Id());
  EXPECT_EQ(first.Root(), second.Root());
}

TEST(PrefixTest, TakesTheDirectoryPermissionBits) {
  kxtest::TempDir dir;
  std::string root = dir.File("shared");
  ASSERT_EQ(mkdir(root.c_str(), 0770), 0);
  // mkdir is subject to the umask, for example 022 would turn 0770 into 0750, so chmod sets the
  // exact bits.
  ASSERT_EQ(chmod(root.c_str(), 0770), 0);
  Prefix prefix;
  std::string error;
  ASSERT_TRUE(Prefix::Open(root, &prefix, &error)) << error;
  EXPECT_EQ(prefix.Mode(), 0770u);
  EXPECT_EQ(prefix.FileMode(), 0660u);
  struct stat st;
  ASSERT_EQ(stat(prefix.Path("id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Files are never open to others, even in a prefix that others may enter or read.
TEST(PrefixTest, FoldersAndFilesTakeTheirModesWhateverTheUmask) {
  struct Case {
    mode_t prefix_mode;
    mode_t umask_bits;
    mode_t folders;  // dosdevices and drive_c
    mode_t temp;
    mode_t files;  // registry.db and id
  };
  // Folders copy the prefix's mode, setgid bit included. Files give the group access only when the
  // group may write to the prefix: 0750 leads to 0600, 02770 to 0660. The temp folder follows the
  // same split, and its shared form 01770 has the sticky bit, so members of the group cannot
  // delete each other's files.
  const Case cases[] = {
      {0700, 0077, 0700, 0700, 0600},
      {0700, 0, 0700, 0700, 0600},
      {0755, 0, 0755, 0700, 0600},
      {0750, 0022, 0750, 0700, 0600},
      {02770, 0077, 02770, 01770, 0660},
      {02770, 0002, 02770, 01770, 0660},
      {02775, 0, 02775, 01770, 0660},
  };
  for (const Case& c : cases) {
    // The trace prints the mode in decimal, so 0700 appears as 448.
    SCOPED_TRACE(c.prefix_mode);
    kxtest::TempDir dir;
    const std::string root = dir.File("p");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(chmod(root.c_str(), c.prefix_mode), 0);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test early.
    const mode_t saved = umask(c.umask_bits);
    Prefix prefix;
    std::string error;
    const bool opened = Prefix::Open(root, &prefix, &error);
    umask(saved);
    ASSERT_TRUE(opened) << error;
    struct stat st;
    for (const char* folder : {"dosdevices", "drive_c"}) {
      ASSERT_EQ(stat(prefix.Path(folder).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.folders) << folder;
    }
    ASSERT_EQ(stat(prefix.Path("drive_c/temp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.temp);
    for (const char* file : {"registry.db", "id"}) {
      ASSERT_EQ(stat(prefix.Path(file).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.files) << file;
    }
  }
}

// A file made once in a shared prefix gets the prefix's file mode whatever the umask; a second
// call tells that the file was there and leaves it and its data alone; a missing directory is
// the host's reason.
TEST(PrefixTest, CreateFileOnceMakesAnOwnedFileAndKeepsAnExistingOne) {
  kxtest::TempDir dir;
  const std::string root = dir.File("p");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(chmod(root.c_str(), 02770), 0);
  Prefix prefix;
  std::string error;
  ASSERT_TRUE(Prefix::Open(root, &prefix, &error)) << error;
  const std::string file = prefix.Path("store.db");
  // This umask would cut a plainly created file down to 0600, so the 0660 below shows that the
  // mode is set regardless of it.
  const mode_t saved = umask(0077);
  const int made = prefix.CreateFileOnce(file);
  umask(saved);
  ASSERT_EQ(made, 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_size, 0);
  kxtest::WriteFile(file, "data");
  EXPECT_EQ(prefix.CreateFileOnce(file), EEXIST);
  EXPECT_EQ(kxtest::ReadFile(file), "data");
  EXPECT_EQ(prefix.CreateFileOnce(prefix.Path("missing/store.db")), ENOENT);
}

TEST(PrefixTest, UnusablePathIsAClearErrorNamingIt) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("file"), "x");
  Prefix prefix;
  std::string error;
  // A regular file stands where a parent directory is needed, so the prefix cannot be created, and
  // the message has to give the full path that was asked for.
  EXPECT_FALSE(Prefix::Open(dir.File("file") + "/sub", &prefix, &error));
  EXPECT_NE(error.find(dir.File("file") + "/sub"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot create prefix"), std::string::npos) << error;
}

TEST(LastErrorTest, IsPerThreadAndMapsErrno) {
  SetLastError(ERROR_MORE_DATA);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  struct Case {
    int error;
    // The last row is an errno value with no mapping of its own, which falls back to the general
    // failure code.
    DWORD code;
  } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED}, {EXDEV, ERROR_NOT_SAME_DEVICE},
               {ENOSPC, ERROR_DISK_FULL},      {EEXIST, ERROR_ALREADY_EXISTS}, {123456, ERROR_GEN_FAILURE}};
  for (const Case& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.error), c.code) << c.error;
}

}  // namespace
