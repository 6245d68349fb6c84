// kxattr as a user runs it: show (text and JSON), copy between files and through the attributes
// database onto a FAT volume, set, and the errors that name the path.
#include <acl/libacl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/acl_text.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

namespace {

kxtest::RunResult Kxattr(const std::vector<std::string>& args) {
  return kxtest::Run(kxtest::ProgramPath("kxattr"), args);
}

void SetAcl(const std::string& path, const char* text) {
  kxtest::SetAcl(path, ACL_TYPE_ACCESS, text);
}

nlohmann::json ShowJson(const std::string& path) {
  kxtest::RunResult r = Kxattr({"show", "--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json all = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_TRUE(all.is_array() && all.size() == 1) << r.out;
  return all.is_array() && !all.empty() ? all[0] : nlohmann::json();
}

// Attempts at a race: a few thousand, or as many as fit in a few seconds on a slow build.
bool MoreAttempts(int attempt, std::chrono::steady_clock::time_point start) {
  return attempt < 2000 && (attempt < 50 || std::chrono::steady_clock::now() - start < std::chrono::seconds(3));
}

// file_child swapping two names as the user, once it is ready.
std::unique_ptr<kxtest::ChildProcess> SwapAsUser(const kxtest::TestUser& user, const std::string& a,
                                                 const std::string& b) {
  const std::vector<std::string> swap = kxtest::AsUser(user, kxtest::ProgramPath("file_child"), {"swap", a, b});
  auto swapper =
      std::make_unique<kxtest::ChildProcess>(swap[0], std::vector<std::string>(swap.begin() + 1, swap.end()));
  EXPECT_EQ(swapper->ReadLine(), "ready");
  return swapper;
}

// In root's directory `dir`: root's directory "victims" (of `mode`, holding `file`) and the
// user's "inbox", holding the user's directory "real" (with the user's file f) and the user's
// link "alt" to victims. The path of inbox.
std::string InboxBesideVictims(const kxtest::TestUser& user, const kxtest::TempDir& dir, mode_t mode,
                               const std::string& file) {
  EXPECT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string victims = dir.File("victims");
  EXPECT_EQ(mkdir(victims.c_str(), mode), 0);
  kxtest::WriteFile(victims + "/" + file, "root's");
  const std::string inbox = dir.File("inbox");
  EXPECT_EQ(mkdir(inbox.c_str(), 0755), 0);
  EXPECT_EQ(mkdir((inbox + "/real").c_str(), 0755), 0);
  kxtest::WriteFile(inbox + "/real/f", "the user's");
  kxtest::GiveTo(user, inbox);
  EXPECT_EQ(kxtest::RunAs(user, "/bin/ln", {"-s", victims, inbox + "/alt"}).status, 0);
  return inbox;
}

// Metadata of a FIFO or a device is read without opening it for data: nothing waits for a
// writer, and a terminal the process does not have is no error.
TEST(Kxattr, ShowOfAFifoOrADeviceOpensNoData) {
  kxtest::TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
  std::vector<std::string> paths = {fifo, "/dev/null"};
  struct stat st;
  if (stat("/dev/tty", &st) == 0) paths.push_back("/dev/tty");
  for (const std::string& path : paths) {
    kxtest::RunResult r = Kxattr({"show", path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    EXPECT_EQ(r.out.rfind(path + "\n", 0), 0u) << r.out;
  }
}

// A file name that is not UTF-8 prints as valid JSON and its bytes are all there.
TEST(Kxattr, ShowJsonOfANameThatIsNotUtf8) {
  kxtest::TempDir dir;
  const std::string file = dir.File("caf\xe9-\xff.txt");
  kxtest::WriteFile(file, "x");
  kxtest::RunResult r = Kxattr({"show", "--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json all = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(all.is_array() && all.size() == 1) << r.out;
  EXPECT_EQ(all[0]["path"], dir.File("caf\xEF\xBF\xBD-\xEF\xBF\xBD.txt"));
  std::string hex;
  for (unsigned char c : file) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 0xF];
  EXPECT_EQ(all[0]["path_hex"], hex);
  EXPECT_FALSE(ShowJson(dir.File("")).contains("path_hex"));  // a UTF-8 name has none
}

TEST(Kxattr, ShowPrintsTheWholeRecord) {
  kxtest::TempDir dir;
  const std::string file = dir.File("report.txt");
  kxtest::WriteFile(file, "12345");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  SetAcl(file, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(Kxattr({"set", "+H", "+A", file}).status, 0);

  kxtest::RunResult text = Kxattr({"show", file});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(file + "\n  attributes:  HA (0x00000022)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  size:        5\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  file system: NTFS\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  mode:        0640\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  acl:         user::rw-,user:nobody:r--,group::r--,mask::r--,other::---\n"),
            std::string::npos)
      << text.out;

  nlohmann::json j = ShowJson(file);
  EXPECT_EQ(j["attributes"], "HA");
  EXPECT_EQ(j["size"], 5);
  EXPECT_EQ(j["mode"], "0640");
  EXPECT_EQ(j["from_database"], false);
  EXPECT_EQ(j["acl"].size(), 5u);
  EXPECT_EQ(j["default_acl"].size(), 0u);
  EXPECT_EQ(std::string(j["written"]).size(), std::string("2026-12-21 01:02:03.456 UTC").size());
}

TEST(Kxattr, CopyCarriesTheMetadata) {
  kxtest::TempDir dir;
  const std::string from = dir.File("from"), to = dir.File("to");
  kxtest::WriteFile(from, "abc");
  kxtest::WriteFile(to, "abc");
  ASSERT_EQ(chmod(from.c_str(), 0604), 0);
  SetAcl(from, "u::rw-,u:daemon:rw-,g::---,m::rw-,o::r--");
  ASSERT_EQ(Kxattr({"set", "+S", "+R", from}).status, 0);
  kxtest::RunResult copied = Kxattr({"copy", from, to});
  ASSERT_EQ(copied.status, 0) << copied.err;
  nlohmann::json a = ShowJson(from), b = ShowJson(to);
  for (const char* field : {"attributes", "written", "created", "mode", "acl", "owner", "group"}) {
    EXPECT_EQ(a[field], b[field]) << field;
  }
  EXPECT_EQ(b["attributes"], "RS");
}

TEST(Kxattr, CopyOntoFatKeepsTheRestInTheDatabase) {
  std::string why;
  auto fat = kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kFat, &why);
  if (!fat) GTEST_SKIP() << why;
  kxtest::TempDir dir;
  const std::string from = dir.File("from"), on_fat = fat->File("copy"), back = dir.File("back");
  kxtest::WriteFile(from, "abc");
  kxtest::WriteFile(on_fat, "abc");
  kxtest::WriteFile(back, "abc");
  SetAcl(from, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(Kxattr({"set", "+H", from}).status, 0);

  kxtest::RunResult copied = Kxattr({"copy", from, on_fat});
  EXPECT_EQ(copied.status, 0) << "the database keeps the ACL that FAT cannot: " << copied.err;
  EXPECT_EQ(copied.err, "");
  EXPECT_EQ(copied.out, "kxattr: " + on_fat +
                            ": the volume cannot keep the security descriptor; it is kept in the attributes "
                            "database with the rest of the record\n");
  nlohmann::json kept = ShowJson(on_fat);
  EXPECT_EQ(kept["from_database"], true);
  EXPECT_EQ(kept["attributes"], "H");
  EXPECT_EQ(kept["acl"], ShowJson(from)["acl"]);

  // set on FAT changes the record kept for it.
  ASSERT_EQ(Kxattr({"set", "+S", "-H", on_fat}).status, 0);
  EXPECT_EQ(ShowJson(on_fat)["attributes"], "S");

  ASSERT_EQ(Kxattr({"copy", on_fat, back}).status, 0);
  nlohmann::json restored = ShowJson(back);
  EXPECT_EQ(restored["acl"], ShowJson(from)["acl"]);
  EXPECT_EQ(restored["attributes"], "S");
  EXPECT_EQ(restored["created"], ShowJson(from)["created"]);
}

// A user replaces a name that root is about to give metadata with a link to root's secret:
// neither copy nor set changes the secret, and both say why.
TEST(Kxattr, RootNeverChangesAFileThroughAUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrl");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string secret = dir.File("secret");
  kxtest::WriteFile(secret, "root only");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string source = dir.File("source");
  kxtest::WriteFile(source, "shared");
  ASSERT_EQ(chmod(source.c_str(), 0644), 0);
  const std::string inbox = dir.File("inbox");
  ASSERT_EQ(mkdir(inbox.c_str(), 0755), 0);
  kxtest::GiveTo(user, inbox);
  // The user's link as the file itself (never followed by a change), and as a directory on the
  // way to root's file (never followed by root).
  const std::string planted = inbox + "/report.doc";
  ASSERT_EQ(kxtest::RunAs(user, "/bin/ln", {"-s", secret, planted}).status, 0);
  const std::string way = inbox + "/d";
  ASSERT_EQ(kxtest::RunAs(user, "/bin/ln", {"-s", dir.Path(), way}).status, 0);
  const std::string refused = "; not followed as root\n";
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {planted, "a symbolic link: kxattr does not change the file it names\n"},
      {way + "/secret", "a symbolic link owned by " + user.Name() + " on the way (" + way + ")" + refused},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> attempts = {{"copy", source, c.path}, {"set", "-R", "+H", c.path}};
    for (const auto& args : attempts) {
      kxtest::RunResult r = Kxattr(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, "kxattr: " + c.path + ": " + c.why) << args[0];
      struct stat st;
      ASSERT_EQ(stat(secret.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << args[0];
      EXPECT_EQ(ShowJson(secret)["attributes"], "-") << args[0];  // no bit set
    }
  }
}

// A record kept for a file on FAT is that file's: once the file is removed and another made
// under the name, the record is dropped and nothing of it comes back through a copy.
TEST(Kxattr, ARecordDoesNotOutliveItsFile) {
  std::string why;
  auto fat = kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kFat, &why);
  if (!fat) GTEST_SKIP() << why;
  kxtest::TempDir dir;
  const std::string from = dir.File("from"), on_fat = fat->File("name"), back = dir.File("back");
  kxtest::WriteFile(from, "old file");
  kxtest::WriteFile(on_fat, "old file");
  kxtest::WriteFile(back, "x");
  ASSERT_EQ(chmod(from.c_str(), 04750), 0);
  ASSERT_EQ(Kxattr({"set", "+H", from}).status, 0);
  ASSERT_EQ(Kxattr({"copy", from, on_fat}).status, 0);
  ASSERT_EQ(ShowJson(on_fat)["from_database"], true);
  // The same file: its record holds (an NT descriptor carries no set-user-ID bit).
  ASSERT_EQ(ShowJson(on_fat)["mode"], "0750");

  ASSERT_EQ(unlink(on_fat.c_str()), 0);
  kxtest::WriteFile(on_fat, "a new file of the same name");
  // set does not take the old record for the new file's: FAT keeps no hidden bit of its own.
  kxtest::RunResult set = Kxattr({"set", "+S", on_fat});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "kxattr: " + on_fat + ": cannot set the attributes: the volume cannot keep that\n");
  nlohmann::json now = ShowJson(on_fat);
  EXPECT_EQ(now["from_database"], false);
  EXPECT_EQ(now["attributes"], "-");
  ASSERT_EQ(Kxattr({"copy", on_fat, back}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(back.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u) << "nothing of the old record (setuid) comes back";
  EXPECT_EQ(ShowJson(back)["attributes"], "-");
  kxtest::WriteFile(on_fat, "same size, same name");  // the record is gone for good
  EXPECT_EQ(ShowJson(on_fat)["from_database"], false);
}

// A user whose FAT volume root gave a record (root's file, set-user-id) puts another file in its
// place with the same size and write time: the record is not handed to it, so no show or copy
// by root gives the new file root's owner or the set-id bit.
TEST(Kxattr, RootsRecordIsNotReplayedOntoAUsersLookAlike) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrr");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  std::string why;
  auto fat = kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kFat, &why, static_cast<int>(user.Uid()),
                                          static_cast<int>(user.Gid()));
  if (!fat) GTEST_SKIP() << why;
  kxtest::TempDir dir;
  const std::string from = dir.File("tool"), on_fat = fat->File("tool"), out = dir.File("out");
  kxtest::WriteFile(from, "same bytes");
  ASSERT_EQ(chmod(from.c_str(), 04755), 0);
  ASSERT_EQ(kxtest::RunAs(user, "/bin/sh", {"-c", "printf 'same bytes' > " + on_fat}).status, 0);
  ASSERT_EQ(Kxattr({"copy", from, on_fat}).status, 0);
  nlohmann::json kept = ShowJson(on_fat);
  ASSERT_EQ(kept["from_database"], true);
  ASSERT_EQ(kept["mode"], "0755");  // an NT descriptor has no set-user-ID bit
  ASSERT_EQ(kept["owner"], "root");

  // The look-alike: same name, size and write time.
  const std::string plant = "printf 'same bytes' > " + fat->File("new") + " && touch -r " + on_fat + " " +
                            fat->File("new") + " && mv -f " + fat->File("new") + " " + on_fat;
  kxtest::RunResult planted = kxtest::RunAs(user, "/bin/sh", {"-c", plant});
  ASSERT_EQ(planted.status, 0) << planted.err;
  nlohmann::json now = ShowJson(on_fat);
  EXPECT_EQ(now["from_database"], false);
  EXPECT_EQ(now["owner"], user.Name());
  EXPECT_EQ(std::stoi(now["mode"].get<std::string>(), nullptr, 8) & 06000, 0);
  kxtest::WriteFile(out, "x");
  ASSERT_EQ(Kxattr({"copy", on_fat, out}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 06000, 0u);
  EXPECT_EQ(st.st_uid, user.Uid());
}

TEST(Kxattr, ErrorsNameThePath) {
  kxtest::TempDir dir;
  const std::string missing = dir.File("missing"), file = dir.File("f"), loop = dir.File("loop");
  kxtest::WriteFile(file, "x");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"show", missing}, 1, "kxattr: " + missing + ": cannot read its metadata: No such file or directory\n"},
      {{"set", "+H", missing}, 1, "kxattr: " + missing + ": No such file or directory\n"},
      {{"copy", file, missing}, 1, "kxattr: " + missing + ": No such file or directory\n"},
      {{"copy", missing, file}, 1, "kxattr: " + missing + ": cannot read its metadata: No such file or directory\n"},
      {{"set", "+X", file}, 2, "kxattr: unknown flag '+X' (see kxattr --help)\n"},
      {{"set", "+D", file}, 2, "kxattr: unknown flag '+D' (see kxattr --help)\n"},
      {{"set", file, "+H"}, 2, "kxattr: flags come before the paths (see kxattr --help)\n"},
      {{"set", "+H"}, 2, "kxattr: no path given (see kxattr --help)\n"},
      {{"copy", file}, 2, "kxattr: copy needs FROM TO (see kxattr --help)\n"},
      {{"show"}, 2, "kxattr: show needs PATH... (see kxattr --help)\n"},
      {{"frob", file}, 2, "kxattr: unknown command 'frob' (see kxattr --help)\n"},
      {{"copy", "--json", file, file}, 2, "kxattr: unknown option --json for copy (see kxattr --help)\n"},
      // After "--" nothing is an option or a flag.
      {{"show", "--", "--json"}, 1, "kxattr: --json: cannot read its metadata: No such file or directory\n"},
      {{"set", "+H", "--", "-R"}, 1, "kxattr: -R: No such file or directory\n"},
      {{"show", "--", "--help"}, 1, "kxattr: --help: cannot read its metadata: No such file or directory\n"},
      {{"--"}, 2, "kxattr: missing command before '--' (see kxattr --help)\n"},
      {{"show", loop}, 1, "kxattr: " + loop + ": cannot read its metadata: Too many levels of symbolic links\n"},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Kxattr(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  // One bad path does not stop the others.
  kxtest::RunResult both = Kxattr({"show", missing, file});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.out.find(file + "\n"), std::string::npos);
  EXPECT_NE(Kxattr({"show", file}).out.find("attributes:  - (0x00000080)"), std::string::npos) << "a normal file";
}

// A write of an extended attribute that the disk has no room for (the fault injector fails the
// first one with ENOSPC) is told in the system's words, never as a bare code; set leaves the
// attribute bits as they were.
TEST(Kxattr, AFullDiskIsToldInTheSystemsWords) {
  kxtest::TempDir dir;
  const std::string from = dir.File("from"), to = dir.File("to");
  kxtest::WriteFile(from, "x");
  kxtest::WriteFile(to, "x");
  ASSERT_EQ(Kxattr({"set", "+H", "+A", from}).status, 0);
  if (getxattr(from.c_str(), "user.DOSATTRIB", nullptr, 0) < 0) GTEST_SKIP() << "no user xattrs here: " << dir.Path();
  std::vector<std::string> env = {"LD_PRELOAD=" + kxtest::ProgramPath("kx_fault_shim.so"), "KX_FAULT_AT=1",
                                  "KX_FAULT_CALLS=xattr", "KX_FAULT_ERRNO=" + std::to_string(ENOSPC)};
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  const std::string euid = std::to_string(geteuid());
  struct Case {
    std::vector<std::string> args;
    bool bits_kept;
  } cases[] = {
      {{"set", "+H", to}, true},
      {{"copy", from, to}, false},
      {{"set", "--sddl", "D:(A;;FA;;;S-1-22-1-" + euid + ")(A;;FR;;;S-1-22-1-65534)", to}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxattr"), c.args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kxattr: " + to + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(": There is not enough space on the disk.\n")) << r.err;
    EXPECT_EQ(r.err.find("Win32 error"), std::string::npos) << r.err;
    if (c.bits_kept) { EXPECT_EQ(ShowJson(to)["attributes"], "-"); }
  }
}

std::string OwnerGroup(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  struct passwd* pw = getpwuid(st.st_uid);
  std::string owner = pw != nullptr ? pw->pw_name : std::to_string(st.st_uid);
  struct group* gr = getgrgid(st.st_gid);
  return owner + ":" + (gr != nullptr ? gr->gr_name : std::to_string(st.st_gid));
}

// show -s is one line per file; -R walks the tree below a directory, names in order, passing
// over symbolic links; set --recursive changes the whole tree.
TEST(Kxattr, ShortLinesAndRecursion) {
  kxtest::TempDir dir;
  const std::string top = dir.File("top");
  ASSERT_EQ(mkdir(top.c_str(), 0750), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0700), 0);
  kxtest::WriteFile(top + "/b", "b");
  kxtest::WriteFile(top + "/sub/a", "a");
  ASSERT_EQ(chmod((top + "/b").c_str(), 0640), 0);
  ASSERT_EQ(chmod((top + "/sub/a").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/etc/passwd", (top + "/link").c_str()), 0);
  ASSERT_EQ(Kxattr({"set", "+H", top + "/b"}).status, 0);
  const std::string who = OwnerGroup(top);
  kxtest::RunResult r = Kxattr({"show", "-s", "-R", top});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "---D-----  " + who + "  0750  " + top + "\n" +
                       "-H-------  " + who + "  0640  " + top + "/b\n" +
                       "---D-----  " + who + "  0700  " + top + "/sub\n" +
                       "---------  " + who + "  0600  " + top + "/sub/a\n");
  EXPECT_EQ(Kxattr({"show", "--short", top + "/b"}).out, "-H-------  " + who + "  0640  " + top + "/b\n");
  // Without -R a directory is one line; the JSON form walks as well.
  EXPECT_EQ(Kxattr({"show", "-s", top}).out, "---D-----  " + who + "  0750  " + top + "\n");
  nlohmann::json all = nlohmann::json::parse(Kxattr({"show", "--json", "--recursive", top}).out, nullptr, false);
  EXPECT_EQ(all.size(), 4u);

  r = Kxattr({"set", "--recursive", "+A", "-H", top});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Kxattr({"show", "-s", "-R", top}).out, "---DA----  " + who + "  0750  " + top + "\n" +
                                                     "----A----  " + who + "  0640  " + top + "/b\n" +
                                                     "---DA----  " + who + "  0700  " + top + "/sub\n" +
                                                     "----A----  " + who + "  0600  " + top + "/sub/a\n");
  EXPECT_EQ(ShowJson("/etc/passwd")["attributes"].get<std::string>().find('A'), std::string::npos);
  // In set, -R after the command is the read-only flag.
  ASSERT_EQ(Kxattr({"set", "+R", top + "/b"}).status, 0);
  ASSERT_EQ(Kxattr({"set", "-R", top + "/b"}).status, 0);
  EXPECT_EQ(ShowJson(top + "/b")["attributes"], "A");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"copy", "-R", top, top}, {"show", "-s", "--json", top}}) {
    r = Kxattr(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_EQ(r.out, "");
  }
}

// A recursive walk lists each directory from the descriptor its parent's listing reached: the
// user swaps their directory with their link to root's private directory while root shows the
// user's tree, and no name of root's directory ever comes out.
TEST(Kxattr, RecursionNeverListsThroughAUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrw");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  const std::string inbox = InboxBesideVictims(user, dir, 0700, "root-only-name");
  std::unique_ptr<kxtest::ChildProcess> swapper = SwapAsUser(user, inbox + "/real", inbox + "/alt");
  int listed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; MoreAttempts(attempt, start); ++attempt) {
    kxtest::RunResult r = Kxattr({"show", "-s", "-R", inbox});
    if (r.out.find("/f\n") != std::string::npos) ++listed;
    ASSERT_EQ((r.out + r.err).find("root-only-name"), std::string::npos) << "attempt " << attempt << ":\n"
                                                                         << r.out << r.err;
  }
  swapper->Finish();
  EXPECT_GT(listed, 0);  // the user's directory was listed
}

// save writes the records of a tree; restore puts them back after they changed, and refuses a
// file that is not such a list without changing anything.
TEST(Kxattr, SaveAndRestore) {
  kxtest::TempDir dir;
  const std::string top = dir.File("tree");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  const std::string file = top + "/f";
  kxtest::WriteFile(file, "data");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  SetAcl(file, "u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(Kxattr({"set", "+H", "+S", file}).status, 0);
  const nlohmann::json before_file = ShowJson(file), before_top = ShowJson(top);
  const std::string saved = dir.File("saved.kxattr");
  kxtest::RunResult r = Kxattr({"save", "-R", saved, top});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  ASSERT_EQ(Kxattr({"set", "-H", "-S", "+R", file}).status, 0);
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  ASSERT_EQ(chmod(top.c_str(), 0700), 0);
  r = Kxattr({"restore", saved});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* field : {"attributes", "mode", "acl", "owner", "group", "written"}) {
    EXPECT_EQ(ShowJson(file)[field], before_file[field]) << field;
    EXPECT_EQ(ShowJson(top)[field], before_top[field]) << field;
  }

  // A list cut short, or a file that is none, is refused whole.
  const std::string bytes = kxtest::ReadFile(saved);
  const std::string cut = dir.File("cut"), other = dir.File("other");
  kxtest::WriteFile(cut, bytes.substr(0, bytes.size() - 3));
  kxtest::WriteFile(other, "REGEDIT4\n");
  ASSERT_EQ(Kxattr({"set", "+A", file}).status, 0);
  struct Case {
    std::string file;
    std::string err;
  } cases[] = {
      {cut, "kxattr: " + cut + ": record 2 of 2 is damaged or cut short\n"},
      {other, "kxattr: " + other + ": not a list of records saved by kxattr save\n"},
      {dir.File("absent"), "kxattr: " + dir.File("absent") + ": No such file or directory\n"},
      {top, "kxattr: " + top + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    r = Kxattr({"restore", c.file});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ShowJson(file)["attributes"], "HSA");
  // save writes nothing when a path cannot be read: a list without it would restore as whole.
  const std::string partial = dir.File("partial");
  r = Kxattr({"save", partial, file, dir.File("missing")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxattr: " + dir.File("missing") + ": cannot read its metadata: No such file or directory\n"
                   "kxattr: " + partial + ": not written: a path above could not be read\n");
  struct stat st;
  EXPECT_NE(stat(partial.c_str(), &st), 0);
  EXPECT_EQ(Kxattr({"save", saved}).status, 2);
}

// The list restore checked is the list it reads: the user swaps their own list with their
// link to root's private list (which would hide root's file) while root restores the user's
// list (trusted) again and again; root's list is never read, root's file never changes.
TEST(Kxattr, RestoreReadsTheListItChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrs");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string victim = dir.File("victim");
  kxtest::WriteFile(victim, "root's");
  const std::string roots_list = dir.File("roots.kxattr");
  ASSERT_EQ(Kxattr({"set", "+H", victim}).status, 0);
  ASSERT_EQ(Kxattr({"save", roots_list, victim}).status, 0);
  ASSERT_EQ(chmod(roots_list.c_str(), 0600), 0);
  ASSERT_EQ(Kxattr({"set", "-H", victim}).status, 0);
  const std::string inbox = dir.File("inbox");
  ASSERT_EQ(mkdir(inbox.c_str(), 0755), 0);
  kxtest::WriteFile(inbox + "/mine", "the user's");
  const std::string list = inbox + "/list.kxattr";
  ASSERT_EQ(Kxattr({"save", list, inbox + "/mine"}).status, 0);
  kxtest::GiveTo(user, inbox);
  const std::string alt = inbox + "/alt";
  ASSERT_EQ(kxtest::RunAs(user, "/bin/ln", {"-s", roots_list, alt}).status, 0);
  std::unique_ptr<kxtest::ChildProcess> swapper = SwapAsUser(user, list, alt);
  int restored = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; MoreAttempts(attempt, start); ++attempt) {
    if (Kxattr({"restore", "--trust", list}).status == 0) ++restored;
    ASSERT_EQ(ShowJson(victim)["attributes"], "-") << "attempt " << attempt;
  }
  swapper->Finish();
  EXPECT_GT(restored, 0);  // the user's own list was restored
}

// Root applies only a list that only root may write: a list the user owns, or that the user
// may write through its group, others' bits or its access list, could name any file with any
// owner and mode. The user saves a record of their own 0666 file and points it at root's 0600
// file; root's restore refuses that and each list below, and root's file stays as it was.
// --trust restores a list anyway.
TEST(Kxattr, RootRestoresOnlyAListOnlyRootMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrt");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string victims = dir.File("victims"), inbox = dir.File("userbox");
  ASSERT_EQ(victims.size(), inbox.size());
  ASSERT_EQ(mkdir(victims.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(inbox.c_str(), 0755), 0);
  const std::string victim = victims + "/f", mine = inbox + "/f";
  kxtest::WriteFile(victim, "root's");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  kxtest::WriteFile(mine, "the user's");
  ASSERT_EQ(chmod(mine.c_str(), 0666), 0);
  kxtest::GiveTo(user, inbox);
  const std::string list = inbox + "/list.kxattr";
  kxtest::RunResult r = kxtest::RunAs(user, kxtest::ProgramPath("kxattr"), {"save", list, mine},
                                      {"KESTRIX_PREFIX=" + inbox + "/prefix"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = kxtest::ReadFile(list);
  const size_t at = bytes.find(mine);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, mine.size(), victim);
  kxtest::WriteFile(list, bytes);  // root writes, the user's list stays the user's
  struct stat st;
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, user.Uid());
  // Root's copies of the list, each of which someone else may write.
  const std::string others = dir.File("others.kxattr"), group = dir.File("group.kxattr"),
                    listed = dir.File("listed.kxattr");
  for (const std::string& copy : {others, group, listed}) kxtest::WriteFile(copy, bytes);
  ASSERT_EQ(chmod(others.c_str(), 0646), 0);
  ASSERT_EQ(chown(group.c_str(), 0, user.Gid()), 0);
  ASSERT_EQ(chmod(group.c_str(), 0620), 0);
  ASSERT_EQ(chmod(listed.c_str(), 0600), 0);
  SetAcl(listed, ("u::rw-,u:" + user.Name() + ":rw-,g::---,m::rw-,o::---").c_str());
  const std::string rule = "; as root only a list that only root may write is restored (--trust restores it anyway)\n";
  struct Case {
    std::string file;
    std::string why;
  } cases[] = {
      {list, "owned by " + user.Name() + " (mode 0644)"},
      {others, "owned by root, and others may write it (mode 0646)"},
      {group, "owned by root, and its group " + user.Name() + " may write it (mode 0620)"},
      {listed, "owned by root, and users or groups its access list names may write it (mode 0660)"},
  };
  for (const Case& c : cases) {
    r = Kxattr({"restore", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, "kxattr: " + c.file + ": " + c.why + rule);
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << c.file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.file;
  }
  // Trusted, the user's list of their own file is applied.
  ASSERT_EQ(Kxattr({"set", "+H", mine}).status, 0);
  r = kxtest::RunAs(user, kxtest::ProgramPath("kxattr"), {"save", list, mine}, {"KESTRIX_PREFIX=" + inbox + "/prefix"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Kxattr({"set", "-H", mine}).status, 0);
  EXPECT_EQ(Kxattr({"restore", list}).status, 1);
  EXPECT_EQ(ShowJson(mine)["attributes"].get<std::string>().find('H'), std::string::npos);
  r = Kxattr({"restore", "--trust", list});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ShowJson(mine)["attributes"].get<std::string>().find('H'), std::string::npos);
}

// Putting a change on the disk syncs the file the change was made to, reached as the change
// reached it: the user swaps their directory with their link to root's directory while root
// sets a bit on the user's file, and no sync of root's kxattr ever lands on root's file (the
// fault injector reports any fsync of a file in root's directory).
TEST(Kxattr, TheSyncAfterAChangeFollowsNoUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrf");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  const std::string victims = dir.File("victims");
  const std::string inbox = InboxBesideVictims(user, dir, 0755, "f");
  const std::string report = dir.File("fsync-report");
  std::vector<std::string> env = {"LD_PRELOAD=" + kxtest::ProgramPath("kx_fault_shim.so"), "KX_FAULT_AT=1",
                                  "KX_FAULT_CALLS=fsync", "KX_FAULT_ERRNO=5", "KX_FAULT_PATH=" + victims + "/",
                                  "KX_FAULT_REPORT=" + report};
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  std::unique_ptr<kxtest::ChildProcess> swapper = SwapAsUser(user, inbox + "/real", inbox + "/alt");
  int changed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 0; MoreAttempts(attempt, start); ++attempt) {
    const std::string bit = attempt % 2 == 0 ? "+A" : "-A";
    if (kxtest::Run(kxtest::ProgramPath("kxattr"), {"set", bit, inbox + "/real/f"}, env).status == 0) ++changed;
    struct stat st;
    ASSERT_NE(stat(report.c_str(), &st), 0) << "attempt " << attempt << ": " << kxtest::ReadFile(report);
  }
  swapper->Finish();
  EXPECT_GT(changed, 0);
  EXPECT_EQ(ShowJson(victims + "/f")["attributes"], "-");
}

// A user copies a record of root's file onto a file of their own: the mode and ACL are the
// user's to set, the owner and group are not, and the message names exactly those two, also
// when the ACL names the user, who owns the copy.
TEST(Kxattr, CopyNamesWhatItCouldNotApply) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("kxattrc");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string prefix = dir.File("prefix");
  ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
  kxtest::GiveTo(user, prefix);
  struct passwd* root = getpwuid(0);
  struct group* root_group = getgrgid(0);
  ASSERT_TRUE(root != nullptr && root_group != nullptr);
  const struct {
    const char* what;
    std::string acl;
  } cases[] = {
      {"the mode alone", "u::rw-,g::r--,o::---"},
      {"an ACL naming the user", "u::rw-,u:" + user.Name() + ":r--,g::r--,m::r--,o::---"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = dir.File("roots" + std::to_string(n)), to = dir.File("users" + std::to_string(n++));
    kxtest::WriteFile(from, "x");
    kxtest::SetAcl(from, ACL_TYPE_ACCESS, c.acl.c_str());
    ASSERT_EQ(chown(from.c_str(), 0, 0), 0);
    kxtest::WriteFile(to, "x");
    ASSERT_EQ(chmod(to.c_str(), 0600), 0);
    kxtest::GiveTo(user, to);
    kxtest::RunResult r =
        kxtest::RunAs(user, kxtest::ProgramPath("kxattr"), {"copy", from, to}, {"KESTRIX_PREFIX=" + prefix});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kxattr: " + to + ": not applied: the owner " + root->pw_name + " and the group " +
                         root_group->gr_name +
                         " (this user may not give it, or the volume cannot keep it); the rest of the record was "
                         "applied\n");
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.Uid());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(kxtest::AclText(to, ACL_TYPE_ACCESS), kxtest::AclText(from, ACL_TYPE_ACCESS));
  }
}

}  // namespace

// show prints the descriptor as SDDL with its bytes; set --sddl applies one; copy carries it;
// text that cannot be used is refused naming the token, and changes nothing.
TEST(Kxattr, SecurityDescriptorsAsSddl) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to root's SIDs needs root";
  kxtest::TempDir dir;
  const std::string file = dir.File("f"), other = dir.File("g");
  kxtest::WriteFile(file, "x");
  kxtest::WriteFile(other, "y");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  nlohmann::json j = ShowJson(file);
  EXPECT_EQ(j["sddl"], "O:S-1-22-1-0G:S-1-22-2-0D:(A;;0x12019f;;;S-1-22-1-0)(A;;FR;;;S-1-22-2-0)");
  EXPECT_EQ(std::string(j["security_hex"]).substr(0, 8), "01000480");  // revision 1, self-relative, DACL
  kxtest::RunResult text = Kxattr({"show", file});
  EXPECT_NE(text.out.find("  sddl:        O:S-1-22-1-0G:S-1-22-2-0D:(A;;0x12019f;;;S-1-22-1-0)(A;;FR;;;S-1-22-2-0)\n"),
            std::string::npos)
      << text.out;

  const std::string sddl = "O:SYG:S-1-22-2-4D:P(D;;FW;;;S-1-22-1-65534)(A;;FA;;;SY)(A;;FR;;;S-1-22-1-65534)(A;;FX;;;WD)";
  kxtest::RunResult set = Kxattr({"set", "--sddl", sddl, file});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(ShowJson(file)["sddl"], sddl) << "root keeps what it applied";
  // SYSTEM is root's user and root's group.
  EXPECT_EQ(ShowJson(file)["mode"], "0771");
  EXPECT_EQ(ShowJson(file)["acl"],
            nlohmann::json({"user::rwx", "user:nobody:r--", "group::---", "group:root:rwx", "mask::rwx", "other::--x"}));
  ASSERT_EQ(Kxattr({"copy", file, other}).status, 0);
  EXPECT_EQ(ShowJson(other)["sddl"], sddl);

  const struct {
    std::string sddl;
    std::string error;
    int status;
  } bad[] = {
      {"O:XYD:", "kxattr: --sddl: unknown SID 'XY'\n", 2},
      {"O:DAD:", "kxattr: --sddl: SID 'DA' needs a domain, which this system does not have; give it as S-1-...\n", 2},
      {"D:(A;;FQ;;;WD)", "kxattr: --sddl: unknown right 'FQ'\n", 2},
      {"D:(A;;FA;;;WD", "kxattr: --sddl: unclosed ACE '(A;;FA;;;WD'\n", 2},
      {"D:(AU;;FA;;;WD)", "kxattr: --sddl: ACE type 'AU' does not belong in D:\n", 2},
      {"O:S-1-5-21-9-9-9-1000", "kxattr: " + other +
                                   ": the security descriptor names S-1-5-21-9-9-9-1000, which maps to no Unix user "
                                   "or group (see IDENTITIES in kxattr(1)); nothing of it was applied\n",
       1},
  };
  for (const auto& c : bad) {
    kxtest::RunResult r = Kxattr({"set", "--sddl", c.sddl, other});
    EXPECT_EQ(r.status, c.status) << c.sddl;
    EXPECT_EQ(r.err, c.error) << c.sddl;
    EXPECT_EQ(ShowJson(other)["sddl"], sddl) << "nothing changed: " << c.sddl;
  }
}
