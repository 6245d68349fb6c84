/*
 * Checks runtime calls that reserve, list, hold and remove temporary files, test access to a path,
 * and compare strings without case. A name from _tempnam is a file already created, so the tests
 * resolve it to its host path and look at it there. TMP and TMPDIR belong to the whole process, so
 * the tests that pass through the directory choice clear them first. Work that needs several
 * processes or another user runs in a child program whose printed lines are compared.
 */
#include "platform/crt/crt.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/crt/classic_fstream.h"
#include "platform/crt/crt_io.h"
#include "platform/crt/temp_file.h"
#include "platform/files/paths.h"
#include "platform/prefix.h"
#include "tests/support/test_support.h"

namespace {

// _tempnam's answer as a std::string, the runtime's copy freed.
std::string TempName(const char* dir, const char* prefix) {
  char* name = _tempnam(dir, prefix);
  // A refusal becomes an empty string, so callers can count or assert it without handling null;
  // tests that need the null itself call _tempnam directly.
  if (name == nullptr) return "";
  std::string copy = name;
  std::free(name);
  return copy;
}

std::string HostOf(const std::string& path) {
  std::string host;
  // A failed resolution is recorded but does not end the calling test, which goes on with whatever
  // host holds.
  EXPECT_TRUE(ResolvePath(path, &host)) << path;
  return host;
}

// Each tempnam test sets the variables it needs.
void ClearTempVariables() {
  unsetenv("TMP");
  unsetenv("TMPDIR");
}

TEST(TempNamTest, ReservesAPrivateFileInTheDriveDirectoryGiven) {
  ClearTempVariables();
  const std::string name = TempName("c:\\temp", "sched");
  // The directory, separator and prefix make 13 characters and the random part 6, so the whole
  // name has 19.
  ASSERT_EQ(name.size(), std::string("c:\\temp\\sched").size() + 6) << name;
  EXPECT_EQ(name.substr(0, 13), "c:\\temp\\sched");
  EXPECT_EQ(name.substr(13).find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
  const std::string host = HostOf(name);
  // "c:\temp\" is 8 characters; what follows is the file's own name, the same in the drive form
  // and on the host.
  EXPECT_EQ(host, kxtest::PrefixRoot() + "/drive_c/temp/" + name.substr(8));
  struct stat st;
  // lstat looks at the name itself, so a symbolic link in its place would fail the regular-file
  // check below.
  ASSERT_EQ(lstat(host.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TempNamTest, KeepsTheCallersFormOfTheDirectory) {
  ClearTempVariables();
  kxtest::TempDir dir;
  struct Case {
    std::string dir, expected_start;
  };
  // The separator added follows the form of the directory: "/" for a host path, "\" for a drive
  // form, even one written with "/". A separator already at the end is not doubled.
  const std::vector<Case> cases = {
      {dir.Path(), dir.Path() + "/kx"},
      {dir.Path() + "/", dir.Path() + "/kx"},
      {"C:\\temp\\", "C:\\temp\\kx"},
      {"c:/temp", "c:/temp\\kx"},
      {"\\DosDevices\\C:\\temp", "\\DosDevices\\C:\\temp\\kx"},
  };
  for (const Case& c : cases) {
    const std::string name = TempName(c.dir.c_str(), "kx");
    EXPECT_EQ(name.substr(0, c.expected_start.size()), c.expected_start) << c.dir;
    EXPECT_EQ(name.size(), c.expected_start.size() + 6) << c.dir;
    EXPECT_EQ(access(HostOf(name).c_str(), F_OK), 0) << name;
  }
  // No prefix: the name is the random part alone.
  const std::string bare = TempName(dir.Path().c_str(), nullptr);
  // One separator and the six random characters follow the directory.
  EXPECT_EQ(bare.size(), dir.Path().size() + 1 + 6);
}

TEST(TempNamTest, ManyCallsGiveDistinctReservedNames) {
  ClearTempVariables();
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i) names.insert(TempName("c:\\temp", "s"));
  // The set folds equal names together, so a repeated name would leave fewer than 500. A failed
  // call would put "" in the set, which the next check rules out.
  EXPECT_EQ(names.size(), 500u);
  EXPECT_EQ(names.count(""), 0u);
  for (const std::string& name : names) EXPECT_EQ(access(HostOf(name).c_str(), F_OK), 0) << name;
  // Each reservation keeps its file open until it is removed.
  for (const std::string& name : names) EXPECT_EQ(RemoveTemporaryFile(name.c_str()), 0) << name;
}

TEST(TempNamTest, ProcessesCallingAtOnceNeverShareAName) {
  ClearTempVariables();
  constexpr int kPerProcess = 300;
  // Sized before the threads start, so the references they capture stay valid; the vector must not
  // grow while they run.
  std::vector<kxtest::RunResult> results(3);
  std::vector<std::thread> children;
  for (kxtest::RunResult& result : results) {
    // Each child is run from a thread of its own, so that the three can reserve names at the same
    // time in one directory.
    children.emplace_back([&result] {
      result = kxtest::Run(kxtest::ProgramPath("paths_child"),
                           {"tempnam", "c:\\temp", "p", std::to_string(kPerProcess)});
    });
  }
  // The results may be read only after the joins, since each thread writes its own element.
  for (std::thread& t : children) t.join();
  std::set<std::string> names;
  for (const kxtest::RunResult& result : results) {
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) names.insert(line);
  }
  // Three children with 300 names each must give 900 distinct lines; a name handed out twice would
  // make the set smaller.
  EXPECT_EQ(names.size(), results.size() * kPerProcess);
}

TEST(TempNamTest, FallsBackWhenTheDirectoryIsUnusable) {
  kxtest::TempDir tmp, tmpdir;
  kxtest::WriteFile(tmp.File("plain"), "not a directory");
  struct Case {
    std::optional<std::string> dir, tmp, tmpdir;  // nullopt: null or unset
    std::string expected_dir;
  };
  // The directory given is tried first, then TMP, then TMPDIR, then /tmp. In the second row both
  // variables are usable and TMP wins; in the fourth the empty directory and the missing TMP are
  // passed over for TMPDIR. A plain file does not count as a directory.
  const std::vector<Case> cases = {
      {std::nullopt, tmp.Path(), std::nullopt, tmp.Path() + "/"},
      {"c:\\no\\such\\dir", tmp.Path(), tmpdir.Path(), tmp.Path() + "/"},
      {"q:\\undefined", "c:\\temp", std::nullopt, "c:\\temp\\"},
      {"", "/no/such/dir", tmpdir.Path(), tmpdir.Path() + "/"},
      {tmp.File("plain"), std::nullopt, tmpdir.Path(), tmpdir.Path() + "/"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/"},
  };
  for (const Case& c : cases) {
    ClearTempVariables();
    if (c.tmp) setenv("TMP", c.tmp->c_str(), 1);
    if (c.tmpdir) setenv("TMPDIR", c.tmpdir->c_str(), 1);
    const std::string name = TempName(c.dir ? c.dir->c_str() : nullptr, "fb");
    EXPECT_EQ(name.substr(0, c.expected_dir.size() + 2), c.expected_dir + "fb") << c.dir.value_or("(null)");
    const std::string host = HostOf(name);
    EXPECT_EQ(access(host.c_str(), F_OK), 0) << name;
    // Only the last row reserves a name in the machine's shared /tmp, so that file is removed by
    // hand.
    if (c.expected_dir == "/tmp/") unlink(host.c_str());
  }
  ClearTempVariables();
}

TEST(TempNamTest, RefusesAPrefixThatLeavesTheDirectory) {
  // Both separators are refused, even without "..", because either could carry the name into
  // another directory.
  for (const char* prefix : {"../x", "..\\x", "a/b", "c\\d"}) {
    errno = 0;
    EXPECT_EQ(_tempnam("c:\\temp", prefix), nullptr) << prefix;
    EXPECT_EQ(errno, EINVAL) << prefix;
  }
}

TEST(TempFileTest, ReservedNameOpensOnlyAsTheReservedFile) {
  kxtest::TempDir dir;
  const std::string victim = dir.File("victim");
  kxtest::WriteFile(victim, "victim data");
  struct Case {
    const char* what;
    bool link;  // the name becomes a link to the victim; else another file is renamed over it
  };
  for (const Case& c : {Case{"a link", true}, Case{"another file", false}}) {
    SCOPED_TRACE(c.what);
    const std::string name = TempName(dir.Path().c_str(), "t");
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(TemporaryFileIntact(name.c_str()));
    // The directory was given as a host path, so the returned name is one too and can go straight
    // to host calls.
    ASSERT_EQ(unlink(name.c_str()), 0);
    if (c.link) {
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    } else {
      // A new file renamed into place is regular and has the right name, so only its identity
      // tells it from the one reserved.
      kxtest::WriteFile(dir.File("other"), "other data");
      ASSERT_EQ(rename(dir.File("other").c_str(), name.c_str()), 0);
    }
    EXPECT_FALSE(TemporaryFileIntact(name.c_str()));
    fstream out(name.c_str(), ios::out | ios::binary);
    EXPECT_TRUE(out.fail());
    // _O_TRUNC is asked for because an open that went through would empty the file behind the
    // name; the content checks below would show it.
    EXPECT_EQ(_open(name.c_str(), _O_WRONLY | _O_TRUNC), -1);
    EXPECT_EQ(HoldTemporaryFile(name.c_str()), -1);
    EXPECT_EQ(RemoveTemporaryFile(name.c_str()), -1);
    EXPECT_EQ(kxtest::ReadFile(victim), "victim data");
    // The refused removal must leave the replacement in place too. ReadFile follows the link,
    // hence the victim's text in that case.
    EXPECT_EQ(kxtest::ReadFile(name), c.link ? "victim data" : "other data");
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  // The name as it was reserved opens, truncates and is written.
  const std::string name = TempName(dir.Path().c_str(), "t");
  {
    fstream out(name.c_str(), ios::out | ios::binary);
    ASSERT_FALSE(out.fail());
    out << "written";
  }
  EXPECT_EQ(kxtest::ReadFile(name), "written");
  EXPECT_EQ(RemoveTemporaryFile(name.c_str()), 0);
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST(TempFileTest, OnlyFilesNoProcessHoldsAreRemoved) {
  kxtest::TempDir dir;
  const std::string held = TempName(dir.Path().c_str(), "sched");
  ASSERT_EQ(HoldTemporaryFile(held.c_str()), 0);
  // The name fits the pattern of a reserved one, the prefix and six letters or digits, but no
  // process holds it.
  const std::string left = dir.File("schedAbC123");
  kxtest::WriteFile(left, "left behind");
  // Each name misses the pattern in one way: five characters after the prefix, seven, another
  // prefix, and a character that is neither letter nor digit.
  for (const char* unrelated : {"schedAbC12", "schedAbC1234", "other123456", "sched-bC123"}) {
    kxtest::WriteFile(dir.File(unrelated), "");
  }
  // This name does fit the pattern, but a directory is not a temporary file and must not be
  // listed.
  ASSERT_EQ(mkdir(dir.File("schedDir999").c_str(), 0700), 0);
  std::vector<TemporaryFileEntry> files;
  ASSERT_TRUE(ListTemporaryFiles(dir.Path().c_str(), "sched", &files));
  ASSERT_EQ(files.size(), 2u);
  for (const TemporaryFileEntry& file : files) {
    EXPECT_EQ(file.held, file.name == held) << file.name;
    EXPECT_TRUE(file.name == held || file.name == left) << file.name;
  }
  // The unheld removal refuses even a file this same process holds, while RemoveTemporaryFile
  // below lets the holder remove it.
  EXPECT_EQ(RemoveUnheldTemporaryFile(held.c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(RemoveUnheldTemporaryFile(left.c_str()), 0);
  EXPECT_NE(access(left.c_str(), F_OK), 0);
  EXPECT_EQ(access(held.c_str(), F_OK), 0);
  EXPECT_EQ(RemoveTemporaryFile(held.c_str()), 0);
  ASSERT_TRUE(ListTemporaryFiles(dir.Path().c_str(), "sched", &files));
  // The vector still had two entries from the first listing, so being empty also shows that the
  // call replaces its content.
  EXPECT_TRUE(files.empty());
}

// Another user's temporary file is listed as not this process's and never removed, not even
// by root, who could.
TEST(TempFileTest, AnotherUsersFileIsNotRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  kxtest::TempDir dir;
  const uid_t other = 65534;
  const std::string mine = dir.File("schedMine01"), theirs = dir.File("schedThem01");
  kxtest::WriteFile(mine, "mine");
  kxtest::WriteFile(theirs, "theirs");
  ASSERT_EQ(chown(theirs.c_str(), other, other), 0);
  std::vector<TemporaryFileEntry> files;
  ASSERT_TRUE(ListTemporaryFiles(dir.Path().c_str(), "sched", &files));
  ASSERT_EQ(files.size(), 2u);
  // The fixed indexes rely on the listing coming in name order: "schedMine01" sorts before
  // "schedThem01".
  EXPECT_TRUE(files[0].own);
  EXPECT_EQ(files[0].owner, 0u);
  EXPECT_FALSE(files[1].own);
  EXPECT_EQ(files[1].owner, other);
  errno = 0;
  EXPECT_EQ(RemoveUnheldTemporaryFile(theirs.c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(kxtest::ReadFile(theirs), "theirs");
  EXPECT_EQ(RemoveUnheldTemporaryFile(mine.c_str()), 0);
  EXPECT_NE(access(mine.c_str(), F_OK), 0);
}

TEST(AccessTest, TestsExistenceAndPermissions) {
  kxtest::WriteFile(Prefix::Get()->Path("drive_c/temp/present"), "x");
  struct Case {
    const char* path;
    int mode;
    int result;
    int error;
  };
  // Mode 0 asks for existence, 2 for writing, 4 for reading and 6 for both; a mode with bit 1,
  // such as 1 or 7, is invalid. The drive letter may be in either case, but "Present" does not
  // find "present". An undefined drive counts as a missing file.
  const std::vector<Case> cases = {
      {"c:\\temp\\present", 0, 0, 0},     {"C:\\temp\\present", 2, 0, 0},
      {"c:\\temp\\present", 4, 0, 0},     {"c:\\temp\\present", 6, 0, 0},
      {"c:\\temp", 0, 0, 0},              {"c:\\temp\\Present", 0, -1, ENOENT},
      {"c:\\temp\\missing", 4, -1, ENOENT}, {"q:\\temp\\present", 0, -1, ENOENT},
      {"c:\\temp\\present", 1, -1, EINVAL}, {"c:\\temp\\present", 7, -1, EINVAL},
      {nullptr, 0, -1, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(_access(c.path, c.mode), c.result) << (c.path ? c.path : "(null)") << " " << c.mode;
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error) << (c.path ? c.path : "(null)") << " " << c.mode;
    }
  }
}

// The read-only bit is NT's: neither its owner (an unprivileged user, in a prefix of that user's
// own, when the test runs as root) nor root may write the file.
TEST(AccessTest, ReadOnlyFileRefusesWrite) {
  std::unique_ptr<kxtest::TestUser> user;
  if (geteuid() == 0) {
    user = std::make_unique<kxtest::TestUser>("access");
    ASSERT_TRUE(user->Ok()) << user->Error();
  }
  kxtest::TempDir dir;
  if (user) kxtest::GiveTo(*user, dir.Path());
  // The prefix directory does not exist yet, so the first child creates it under the user it runs
  // as.
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + dir.File("p")};
  auto access = [&](const char* mode) {
    const std::vector<std::string> args = {"access", "c:\\temp\\readonly", mode};
    const std::string child = kxtest::ProgramPath("paths_child");
    kxtest::RunResult r = user ? kxtest::RunAs(*user, child, args, env) : kxtest::Run(child, args, env);
    // The child exits with 0 even when the access is refused; the refusal is in its output, as the
    // result and then errno.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // The first call makes the prefix, as its owner.
  EXPECT_EQ(access("0"), "-1 " + std::to_string(ENOENT) + "\n");
  const std::string host = dir.File("p/drive_c/temp/readonly");
  kxtest::WriteFile(host, "x");
  // When the test runs as root the file starts out as root's; it is given away so that the child
  // checks a file of its own.
  if (user) { ASSERT_EQ(chown(host.c_str(), user->Uid(), user->Gid()), 0); }
  ASSERT_EQ(chmod(host.c_str(), 0444), 0);
  EXPECT_EQ(access("0"), "0 0\n");
  EXPECT_EQ(access("4"), "0 0\n");
  EXPECT_EQ(access("2"), "-1 " + std::to_string(EACCES) + "\n");
  EXPECT_EQ(access("6"), "-1 " + std::to_string(EACCES) + "\n");
  // Root, in a prefix of its own, by the host path.
  for (const char* mode : {"4", "2"}) {
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("paths_child"), {"access", host, mode});
    // The host would let root write despite mode 0444, so the refusal has to come from the layer's
    // own look at the write bits.
    EXPECT_EQ(r.out, std::string(mode) == "4" ? "0 0\n" : "-1 " + std::to_string(EACCES) + "\n") << r.err;
  }
}

TEST(StrcmpiTest, FoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"abc", "ABC", 0},   {"Schedule.STS", "schedule.sts", 0}, {"", "", 0},
      {"abc", "abd", -1},  {"ABD", "abc", 1},                    {"a", "ab", -1},
      {"ab", "A", 1},      {"[", "A", -1},  // folded to lower case: '[' sorts before 'a'
      {"\xC4", "\xE4", -1}, {"\xE4", "z", 1},  // bytes above ASCII: unfolded, unsigned
  };
  for (const Case& c : cases) {
    int r = _strcmpi(c.a, c.b);
    // Only the sign of the result is compared, not its size. As unsigned bytes 0xE4 is 228 and
    // sorts after 'z' at 122; as signed it would be negative and sort before.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
