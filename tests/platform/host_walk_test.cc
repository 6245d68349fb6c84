// The host-path walker run by root against a real user's links, hard links and renames: root
// follows only its own links, a user keeps their own, a planted hard link changes nothing, and
// a directory swapped for a link while root works never steers root out of it.
#include "platform/files/host_walk.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_attributes.h"
#include "platform/files/file_io.h"
#include "platform/files/replace_file.h"
#include "platform/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Child() { return kxtest::ProgramPath("file_child"); }

HANDLE Open(const std::string& path, DWORD access, DWORD disposition = OPEN_EXISTING) {
  return CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition, 0, nullptr);
}

// Attempts at a race: a few thousand, or as many as fit in a few seconds on a slow (sanitized)
// build; each attempt decides on what happened.
constexpr int kAttempts = 2000;
constexpr auto kAttemptTime = std::chrono::seconds(3);

bool MoreAttempts(int attempt, std::chrono::steady_clock::time_point start) {
  return attempt < kAttempts && (attempt < 50 || std::chrono::steady_clock::now() - start < kAttemptTime);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// root's directory; in it the user's home with a directory, the user's links to it and to a
// file in it, and root's own link to the same directory.
class HostWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    user_ = std::make_unique<kxtest::TestUser>("walk");
    if (!user_->Ok()) GTEST_SKIP() << "no test user: " << user_->Error();
    chmod(dir_.Path().c_str(), 0755);
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home_ + "/real").c_str(), 0755), 0);
    kxtest::WriteFile(home_ + "/real/f", "the user's");
    ASSERT_EQ(symlink("real", (home_ + "/link").c_str()), 0);
    ASSERT_EQ(symlink("real/f", (home_ + "/flink").c_str()), 0);
    kxtest::GiveTo(*user_, home_);
    ASSERT_EQ(lchown((home_ + "/link").c_str(), user_->Uid(), user_->Gid()), 0);
    ASSERT_EQ(lchown((home_ + "/flink").c_str(), user_->Uid(), user_->Gid()), 0);
    ASSERT_EQ(symlink((home_ + "/real").c_str(), dir_.File("rootlink").c_str()), 0);
  }

  // root's directory "victims" holding `file` ("root's"), and the user's link "alt" to it
  // beside the user's directory "real".
  std::string VictimsBesideReal(const std::string& file) {
    const std::string victims = dir_.File("victims");
    EXPECT_EQ(mkdir(victims.c_str(), 0755), 0);
    kxtest::WriteFile(victims + "/" + file, "root's");
    EXPECT_EQ(symlink(victims.c_str(), (home_ + "/alt").c_str()), 0);
    EXPECT_EQ(lchown((home_ + "/alt").c_str(), user_->Uid(), user_->Gid()), 0);
    return victims;
  }

  // file_child swapping two names as the user, once it is ready.
  std::unique_ptr<kxtest::ChildProcess> SwapAsUser(const std::string& a, const std::string& b) {
    const std::vector<std::string> swap = kxtest::AsUser(*user_, Child(), {"swap", a, b});
    auto swapper =
        std::make_unique<kxtest::ChildProcess>(swap[0], std::vector<std::string>(swap.begin() + 1, swap.end()));
    EXPECT_EQ(swapper->ReadLine(), "ready");
    return swapper;
  }

  // The walk as the user, through file_child: "0 NAME" or "ERRNO REFUSAL".
  std::string WalkAsUser(const std::string& path, const char* final) {
    return kxtest::RunAs(*user_, Child(), {"walk", path, final}).out;
  }

  kxtest::TempDir dir_;
  const std::string home_ = dir_.File("home");
  std::unique_ptr<kxtest::TestUser> user_;
};

TEST_F(HostWalk, FollowsOnlyTheLinksOfRootOrTheCaller) {
  const std::string name = user_->Name();
  const std::string on_the_way = "a symbolic link owned by " + name + " on the way (" + home_ +
                                 "/link); not followed as root";
  const std::string at_the_end = "a symbolic link owned by " + name + " (" + home_ + "/flink); not followed as root";
  struct Case {
    std::string path;
    FinalLink final;
    int error;
    std::string name_or_refusal;
  } cases[] = {
      {home_ + "/link/f", FinalLink::kKeep, EACCES, on_the_way},
      {home_ + "/link/../link/f", FinalLink::kKeep, EACCES, on_the_way},
      {home_ + "/link/", FinalLink::kFollow, EACCES, "a symbolic link owned by " + name + " (" + home_ +
                                                         "/link); not followed as root"},
      {home_ + "/flink", FinalLink::kFollow, EACCES, at_the_end},
      {home_ + "/flink", FinalLink::kKeep, 0, "flink"},
      {home_ + "/real/f", FinalLink::kFollow, 0, "f"},
      {home_ + "/real/missing", FinalLink::kFollow, 0, "missing"},
      {home_ + "/missing/f", FinalLink::kKeep, ENOENT, ""},
      {home_ + "/real/f/g", FinalLink::kKeep, ENOTDIR, ""},
      {dir_.File("rootlink/f"), FinalLink::kFollow, 0, "f"},
      {dir_.File("rootlink"), FinalLink::kFollow, 0, "real"},
  };
  for (const Case& c : cases) {
    HostPlace place;
    const int error = WalkHostPath(c.path, c.final, &place);
    EXPECT_EQ(error, c.error) << c.path;
    if (error == 0) {
      EXPECT_EQ(place.Name(), c.name_or_refusal) << c.path;
      EXPECT_TRUE(HostWalkRefusal().empty()) << c.path;
    } else if (!c.name_or_refusal.empty()) {
      EXPECT_EQ(HostWalkRefusal(), c.name_or_refusal) << c.path;
    }
  }
  // The place is the directory the walk reached: the link's target, not the link's.
  HostPlace place;
  ASSERT_EQ(WalkHostPath(dir_.File("rootlink/f"), FinalLink::kFollow, &place), 0);
  struct stat by_place, real;
  ASSERT_EQ(fstat(place.Directory(), &by_place), 0);
  ASSERT_EQ(stat((home_ + "/real").c_str(), &real), 0);
  EXPECT_EQ(by_place.st_ino, real.st_ino);
}

// A second name of root's link, which anyone who can reach it could make where hard links are
// not protected, is followed by nobody: root cannot tell it from its own; the user's own link
// with two names stays the user's.
TEST_F(HostWalk, ALinkWithASecondNameIsFollowedOnlyByItsOwnerThatIsNotRoot) {
  const std::string second = home_ + "/second";
  ASSERT_EQ(linkat(AT_FDCWD, dir_.File("rootlink").c_str(), AT_FDCWD, second.c_str(), 0), 0);
  ASSERT_EQ(linkat(AT_FDCWD, (home_ + "/link").c_str(), AT_FDCWD, (home_ + "/link2").c_str(), 0), 0);
  for (const std::string& path : {second, dir_.File("rootlink")}) {
    HostPlace place;
    EXPECT_EQ(WalkHostPath(path + "/f", FinalLink::kKeep, &place), EACCES) << path;
    EXPECT_EQ(HostWalkRefusal(), "a symbolic link owned by root with 2 names on the way (" + path +
                                     "); not followed as root");
  }
  EXPECT_EQ(WalkAsUser(second + "/f", "keep").rfind("13 a symbolic link owned by root with 2 names", 0), 0u);
  EXPECT_EQ(WalkAsUser(home_ + "/link2/f", "keep"), "0 f\n");
  ASSERT_EQ(unlink(second.c_str()), 0);
  HostPlace place;
  EXPECT_EQ(WalkHostPath(dir_.File("rootlink/f"), FinalLink::kKeep, &place), 0);
}

TEST_F(HostWalk, TheUserKeepsTheirOwnLinks) {
  EXPECT_EQ(WalkAsUser(home_ + "/link/f", "keep"), "0 f\n");
  EXPECT_EQ(WalkAsUser(home_ + "/flink", "follow"), "0 f\n");
  EXPECT_EQ(WalkAsUser(dir_.File("rootlink/f"), "follow"), "0 f\n");  // root's link, too
}

TEST_F(HostWalk, RootOpensNothingThroughTheUsersLink) {
  HANDLE h = Open(home_ + "/link/new", GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(Exists(home_ + "/real/new"));
  h = Open(home_ + "/flink", GENERIC_WRITE, TRUNCATE_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(kxtest::ReadFile(home_ + "/real/f"), "the user's");
  h = Open(dir_.File("rootlink/f"), GENERIC_READ);  // root's own link is followed
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// A hard link to root's file in the user's directory (the user's doing where the host lets
// users link files they do not own; made by root here, as the host's sysctl may not). Root's
// private file is neither changed nor read through it; one that everybody may read is read.
TEST_F(HostWalk, APlantedHardLinkGivesNoChange) {
  kxtest::WriteFile(dir_.File("secret"), "root's");
  chmod(dir_.File("secret").c_str(), 0600);
  kxtest::WriteFile(dir_.File("public"), "root's, for all");
  chmod(dir_.File("public").c_str(), 0644);
  ASSERT_EQ(link(dir_.File("secret").c_str(), (home_ + "/planted").c_str()), 0);
  ASSERT_EQ(link(dir_.File("public").c_str(), (home_ + "/planted-public").c_str()), 0);
  ASSERT_EQ(link((home_ + "/real/f").c_str(), (home_ + "/own-second-name").c_str()), 0);
  struct Case {
    std::string path;
    DWORD access;
    bool opens;
  } cases[] = {
      {home_ + "/planted", GENERIC_READ, false},
      {home_ + "/planted", FILE_READ_ATTRIBUTES, true},  // no data read
      {home_ + "/planted-public", GENERIC_READ, true},
      {home_ + "/planted-public", GENERIC_WRITE, false},
      {home_ + "/own-second-name", GENERIC_READ, true},
      {home_ + "/planted", GENERIC_WRITE, false},
      {home_ + "/planted", FILE_WRITE_ATTRIBUTES, false},
      {home_ + "/planted", WRITE_DAC, false},
      {home_ + "/own-second-name", GENERIC_WRITE, true},  // the user's own file
      {dir_.File("secret"), GENERIC_WRITE, true},         // by root's own directory
  };
  for (const Case& c : cases) {
    HANDLE h = Open(c.path, c.access);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.path << " " << c.access;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
  }
  HANDLE h = Open(home_ + "/planted", GENERIC_WRITE, TRUNCATE_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetFileAttributesA((home_ + "/planted").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(kxtest::ReadFile(dir_.File("secret")), "root's");
  struct stat st;
  ASSERT_EQ(stat(dir_.File("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A deliberately refused change is told as such.
  HostPlace place;
  ASSERT_EQ(WalkHostPath(home_ + "/planted", FinalLink::kKeep, &place), 0);
  const int fd = OpenAtPlace(place, O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(MayChangeThrough(place, fd));
  EXPECT_EQ(HostWalkRefusal(),
            "a file with more than one name, in a directory that " + user_->Name() + " may write; not changed as root");
  EXPECT_FALSE(MayReadThrough(place, fd));
  EXPECT_EQ(HostWalkRefusal(), "a file with more than one name, in a directory that " + user_->Name() +
                                   " may write, and which they may not read; not read as root");
  close(fd);
  // The same refusals by path: no descriptor for reading or writing comes back.
  for (const int flags : {O_RDONLY, O_WRONLY, O_RDWR | O_TRUNC}) {
    errno = 0;
    EXPECT_EQ(OpenHostPath(home_ + "/planted", FinalLink::kKeep, flags), -1) << flags;
    EXPECT_EQ(errno, EACCES) << flags;
  }
  EXPECT_EQ(kxtest::ReadFile(dir_.File("secret")), "root's");
}

// The user marks their own file for deletion with the proof they may set on their directory,
// and nobody holds it: root's reader leaves it (the delete is pending), root's writer, which
// could delete it, finishes it.
TEST_F(HostWalk, AReaderNeverFinishesAnotherUsersDelete) {
  const std::string file = home_ + "/real/f";
  const std::string script =
      "import os, sys\n"
      "f = sys.argv[1]\n"
      "st = os.stat(f)\n"
      "os.setxattr(f, 'user.kestrix.delete_pending', b'1')\n"
      "os.setxattr(os.path.dirname(f), 'user.kestrix.delete_pending.%d' % st.st_ino,\n"
      "            ('%d:%d' % (st.st_dev, os.geteuid())).encode())\n";
  if (kxtest::RunAs(*user_, "/usr/bin/python3", {"-c", script, file}).status != 0) {
    GTEST_SKIP() << "the volume keeps no user attributes";
  }
  HANDLE h = Open(file, GENERIC_READ);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // delete pending
  h = Open(file, FILE_READ_ATTRIBUTES);  // takes no part: opens, finishes nothing
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_TRUE(Exists(file));
  h = Open(file, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(file));
}

// The user swaps their directory and a link to root's directory in a loop while root finishes
// a delete that the user marked as pending on the user's file: root's files stay, every time.
TEST_F(HostWalk, ASwappedDirectoryNeverSteersAPendingDelete) {
  const std::string victims = VictimsBesideReal("f");
  const int d = open((home_ + "/real").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(d, 0);
  std::unique_ptr<kxtest::ChildProcess> swapper = SwapAsUser(home_ + "/real", home_ + "/alt");
  int finished = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; MoreAttempts(attempt, start); ++attempt) {
    // The user's file in the user's directory, marked, with the proof the user may set there.
    unlinkat(d, "f", 0);
    const int f = openat(d, "f", O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(fchown(f, user_->Uid(), user_->Gid()), 0);
    struct stat st;
    ASSERT_EQ(fstat(f, &st), 0);
    if (fsetxattr(f, "user.kestrix.delete_pending", "1", 1, 0) != 0) {
      close(f);
      close(d);
      GTEST_SKIP() << "the volume keeps no user attributes";
    }
    close(f);
    const std::string proof = std::to_string(st.st_dev) + ":" + std::to_string(user_->Uid());
    const std::string dir_path = "/proc/self/fd/" + std::to_string(d);
    const std::string mark = "user.kestrix.delete_pending." + std::to_string(st.st_ino);
    ASSERT_EQ(setxattr(dir_path.c_str(), mark.c_str(), proof.data(), proof.size(), 0), 0)
        << "attempt " << attempt << ": " << std::strerror(errno);
    HANDLE h = Open(home_ + "/real/f", GENERIC_READ | GENERIC_WRITE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    struct stat left;
    if (fstatat(d, "f", &left, AT_SYMLINK_NOFOLLOW) != 0) ++finished;
    // A mark left by an attempt that did not finish would stay on the directory, and the
    // directory's attribute space is small: each attempt takes its own away.
    removexattr(dir_path.c_str(), mark.c_str());
    ASSERT_EQ(kxtest::ReadFile(victims + "/f"), "root's") << "attempt " << attempt;
  }
  swapper->Finish();
  close(d);
  EXPECT_GT(finished, 0);  // the delete did happen where it was asked for
}

// The user swaps their directory and a link to root's directory while root replaces a file in
// the user's directory: root's file of the same name is never replaced.
TEST_F(HostWalk, ASwappedDirectoryNeverSteersAReplacement) {
  const std::string victims = VictimsBesideReal("out");
  std::unique_ptr<kxtest::ChildProcess> swapper = SwapAsUser(home_ + "/real", home_ + "/alt");
  int replaced = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; MoreAttempts(attempt, start); ++attempt) {
    std::string why;
    if (ReplaceFileWith(home_ + "/real/out", "new " + std::to_string(attempt), &why)) ++replaced;
    ASSERT_EQ(kxtest::ReadFile(victims + "/out"), "root's") << "attempt " << attempt;
  }
  swapper->Finish();
  EXPECT_GT(replaced, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(victims)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"out"});  // no temporary left there either
}

// The user swaps their own file and a second name of a set-user-id root program while root
// replaces the file: whatever root copies the protection from, the new content never carries a
// set-id bit, and the program is untouched.
TEST_F(HostWalk, ASetIdFileSwappedInLendsNoBits) {
  const std::string program = dir_.File("program");
  kxtest::WriteFile(program, "root's program");
  ASSERT_EQ(chmod(program.c_str(), 06755), 0);
  const std::string out = home_ + "/real/out";
  const std::string other = home_ + "/real/other";
  kxtest::WriteFile(out, "the user's");
  ASSERT_EQ(chown(out.c_str(), user_->Uid(), user_->Gid()), 0);
  ASSERT_EQ(link(program.c_str(), other.c_str()), 0);  // the user's doing where the host lets them
  std::unique_ptr<kxtest::ChildProcess> swapper = SwapAsUser(out, other);
  int replaced = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; MoreAttempts(attempt, start); ++attempt) {
    std::string why;
    const std::string content = "new " + std::to_string(attempt);
    if (ReplaceFileWith(out, content, &why)) ++replaced;
    for (const std::string& name : {out, other}) {
      // Mode and content of one inode: the names keep moving.
      const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      char head[4] = {};
      const bool fresh = fstat(fd, &st) == 0 && pread(fd, head, sizeof head, 0) == 4 && std::string(head, 4) == "new ";
      close(fd);
      if (fresh) {
        ASSERT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << name << " attempt " << attempt;
      }
    }
    struct stat st;
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 06755u);
    ASSERT_EQ(kxtest::ReadFile(program), "root's program");
  }
  swapper->Finish();
  EXPECT_GT(replaced, 0);
}

}  // namespace
