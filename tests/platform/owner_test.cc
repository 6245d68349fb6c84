// A prefix and its kernel objects belong to the prefix's owner: attacks by a second local user
// (planted object directories and objects, a pre-made prefix, reading the owner's log) fail,
// with two real users made for each test. Skipped when not root.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/prefix.h"
#include "platform/win_error.h"
#include "tests/log/spawn.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to add the two users these attacks take";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    victim_ = std::make_unique<kxtest::TestUser>("victim", dir_.File("home"));
    attacker_ = std::make_unique<kxtest::TestUser>("attack");
    ASSERT_TRUE(victim_->Ok()) << victim_->Error();
    ASSERT_TRUE(attacker_->Ok()) << attacker_->Error();
    prefix_ = dir_.File("victim-prefix");
    ASSERT_EQ(mkdir(prefix_.c_str(), 0700), 0);
    kxtest::GiveTo(*victim_, prefix_);
    // A directory of the attacker's own, for what it plants.
    attacker_dir_ = dir_.File("attacker");
    ASSERT_EQ(mkdir(attacker_dir_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(attacker_dir_.c_str(), 0777), 0);
    kxtest::GiveTo(*attacker_, attacker_dir_);
  }

  kxtest::RunResult AsVictim(const std::string& tool, const std::vector<std::string>& args) {
    return kxtest::RunAs(*victim_, kxtest::ProgramPath(tool), args, {"KESTRIX_PREFIX=" + prefix_});
  }
  kxtest::RunResult AsAttacker(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env = {}) {
    return kxtest::RunAs(*attacker_, program, args, env);
  }
  // `program` run as `member`, a user in the victim's group (its only group), in the prefix.
  kxtest::RunResult AsMember(const kxtest::TestUser& member, const std::string& program,
                             const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--reuid=" + std::to_string(member.Uid()), "--regid=" + std::to_string(victim_->Gid()),
                                     "--clear-groups", "--", "/usr/bin/env", "KESTRIX_PREFIX=" + prefix_, program};
    full.insert(full.end(), args.begin(), args.end());
    return kxtest::Run("/usr/bin/setpriv", full);
  }
  // The prefix's object directory, as its record names it (after a first use).
  std::string ObjectDirectory() const {
    const std::string name = kxtest::ReadFile(prefix_ + "/objects");
    return "/dev/shm/" + name.substr(0, name.find('\n'));
  }
  // The name anyone could guess: the one the objects once had.
  std::string FixedObjectDirectory() const { return "/dev/shm/kestrix-" + std::to_string(victim_->Uid()); }
  std::string PrefixId() const { return kxtest::ReadFile(prefix_ + "/id").substr(0, 16); }

  kxtest::TempDir dir_;
  std::unique_ptr<kxtest::TestUser> victim_, attacker_;
  std::string prefix_, attacker_dir_;
};

// Whatever another user puts in /dev/shm under a name they can know (the fixed one, or the
// recorded one they saw before it was removed) neither stops the owner nor gets anything: the
// owner's objects go to a new directory of their own, and a debug message names the squatter.
TEST_F(OwnerTest, SquattedObjectDirectoryIsPassedByAndGetsNothing) {
  struct Case {
    const char* what;
    const char* mode;  // of the attacker's directory; null: a link to the attacker's directory
    bool recorded;     // at the recorded name (removed first), else at the fixed one
    const char* reason;
  };
  const Case cases[] = {
      {"a directory open to all at the fixed name", "0777", false, nullptr},
      {"a closed directory at the fixed name", "0700", false, nullptr},
      {"a link at the fixed name", nullptr, false, nullptr},
      {"a directory open to all at the recorded name", "0777", true, "it is owned by "},
      {"a closed directory at the recorded name", "0700", true, "it is owned by "},
      {"a link at the recorded name", nullptr, true, "it is a symbolic link, owned by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string squatted = FixedObjectDirectory();
    if (c.recorded) {
      ASSERT_EQ(AsVictim("kxlog", {"write", "first"}).status, 0);
      squatted = ObjectDirectory();
      fs::remove_all(squatted);  // as the session's end removes the owner's shared memory
    }
    const std::vector<std::string> plant =
        c.mode != nullptr ? std::vector<std::string>{"/bin/mkdir", "-m", c.mode, squatted}
                          : std::vector<std::string>{"/bin/ln", "-s", attacker_dir_, squatted};
    kxtest::RunResult planted = AsAttacker(plant[0], {plant.begin() + 1, plant.end()});
    ASSERT_EQ(planted.status, 0) << planted.err;

    kxtest::RunResult probe = kxtest::RunAs(*victim_, kxtest::ProgramPath("outsider_child"),
                                            {"debug-objects", "probe"}, {"KESTRIX_PREFIX=" + prefix_});
    ASSERT_EQ(probe.status, 0) << probe.out << probe.err;
    if (c.reason != nullptr) {
      EXPECT_NE(probe.err.find(":named object directory " + squatted + " is not used: " + c.reason +
                               attacker_->Name() + " (uid " + std::to_string(attacker_->Uid()) + ")"),
                std::string::npos)
          << probe.err;
    }
    kxtest::RunResult r = AsVictim("kxlog", {"write", "secret", "text"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string mine = ObjectDirectory();
    EXPECT_NE(mine, squatted);
    EXPECT_EQ(probe.out, mine + "/" + PrefixId() + ".probe\n");
    struct stat st {};
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, victim_->Uid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::is_empty(attacker_dir_));
    if (!fs::is_symlink(squatted)) {
      EXPECT_TRUE(fs::is_empty(squatted));
    }
    fs::remove_all(squatted);
    fs::remove_all(mine);
  }
}

TEST_F(OwnerTest, ForeignOrOpenObjectIsRefusedAndLeftAsItWas) {
  // The victim's own use makes its object directory (the ring goes when kxlog ends).
  ASSERT_EQ(AsVictim("kxlog", {"write", "first"}).status, 0);
  const std::string object = ObjectDirectory() + "/" + PrefixId() + ".KestrixLoggingBufferMutex";
  const std::string bait = attacker_dir_ + "/bait";
  kxtest::WriteFile(bait, "attacker's bytes");
  struct Case {
    const char* what;
    unsigned owner;
    mode_t mode;  // 0: a link to the bait; S_IFIFO: a FIFO
    std::string reason;
  };
  const Case cases[] = {
      {"another user's object", attacker_->Uid(), 0666, "it is owned by " + attacker_->Name()},
      {"the owner's object that others may write", victim_->Uid(), 0666, "others may write it"},
      {"a link", victim_->Uid(), 0, "it is a symbolic link"},
      {"a FIFO", victim_->Uid(), S_IFIFO | 0600, "it is not a regular file; remove it (rm " + object + ")"},
      // What root once left when it worked in the owner's prefix: the owner cannot open it.
      {"root's object closed to the owner", 0, 0600,
       "it is owned by root (uid 0), not by the prefix's owner " + victim_->Name() + " (uid " +
           std::to_string(victim_->Uid()) + "); remove it (rm " + object + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode == 0) {
      ASSERT_EQ(symlink(bait.c_str(), object.c_str()), 0);
    } else if (S_ISFIFO(c.mode)) {
      ASSERT_EQ(mkfifo(object.c_str(), 0600), 0);
    } else {
      kxtest::WriteFile(object, "planted");
      ASSERT_EQ(chmod(object.c_str(), c.mode), 0);
    }
    const unsigned group = c.owner == victim_->Uid() ? victim_->Gid() : c.owner == 0 ? 0 : attacker_->Gid();
    ASSERT_EQ(lchown(object.c_str(), c.owner, group), 0);
    kxtest::RunResult r = AsVictim("kxlog", {"write", "secret"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing named object " + object + ": " + c.reason), std::string::npos) << r.err;
    if (c.mode != 0 && !S_ISFIFO(c.mode)) {
      EXPECT_EQ(kxtest::ReadFile(object), "planted");
    }
    EXPECT_EQ(kxtest::ReadFile(bait), "attacker's bytes");
    ASSERT_EQ(unlink(object.c_str()), 0);
  }
}

// Root working in the owner's prefix makes its objects the owner's: the owner uses them while
// root holds them, and nothing of root's is left in the owner's directory.
TEST_F(OwnerTest, ObjectsRootMakesInTheOwnersPrefixAreTheOwners) {
  ASSERT_EQ(AsVictim("kxlog", {"write", "first"}).status, 0);
  kxtest::Child follower("/usr/bin/env", {"KESTRIX_PREFIX=" + prefix_, kxtest::ProgramPath("kxlog"), "-f"});
  ASSERT_TRUE(follower.Started());
  const std::string ring = ObjectDirectory() + "/" + PrefixId() + ".KestrixLoggingBuffer";
  while (!fs::exists(ring)) usleep(1000);
  for (const auto& entry : fs::directory_iterator(ObjectDirectory())) {
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) {
      EXPECT_EQ(errno, ENOENT) << entry.path();  // gone since the listing
      continue;
    }
    EXPECT_EQ(st.st_uid, victim_->Uid()) << entry.path();
    EXPECT_EQ(st.st_gid, victim_->Gid()) << entry.path();
  }
  // The ring's file can exist before the follower holds the ring; a message written then goes
  // with the ring it was written into. Write again until the follower shows one.
  std::string line;
  bool seen = false;
  for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
    kxtest::RunResult r = AsVictim("kxlog", {"write", "from", "the", "owner"});
    ASSERT_EQ(r.status, 0) << r.err;
    while (!seen && follower.Readable(100)) {
      ASSERT_TRUE(follower.ReadLine(&line));
      seen = line.find("from the owner") != std::string::npos;
    }
  }
  ASSERT_TRUE(seen) << "the follower never showed the owner's message";
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.Wait(), 0);
  EXPECT_TRUE(fs::is_empty(ObjectDirectory()));
}

TEST_F(OwnerTest, AnotherUserNeitherReadsNorForgesTheOwnersLog) {
  ASSERT_EQ(AsVictim("kxlog", {"write", "first"}).status, 0);
  // Where the objects of this prefix were once reachable by everyone who knew its id.
  const std::string old_ring = "/dev/shm/kx." + PrefixId() + ".KestrixLoggingBuffer";
  ASSERT_EQ(AsAttacker("/bin/sh", {"-c", "printf forged > " + old_ring}).status, 0);

  const std::vector<std::string> follow =
      kxtest::AsUser(*victim_, kxtest::ProgramPath("kxlog"), {"-f"}, {"KESTRIX_PREFIX=" + prefix_});
  kxtest::Child follower(follow[0], {follow.begin() + 1, follow.end()});
  ASSERT_TRUE(follower.Started());
  // The ring lives while a process holds it: the message goes in once the follower has it.
  const std::string ring = ObjectDirectory() + "/" + PrefixId() + ".KestrixLoggingBuffer";
  while (!fs::exists(ring)) usleep(1000);
  // The file can exist before the follower holds the ring; a message written then goes with
  // the ring it was written into. Write again until the follower shows one.
  std::string line;
  bool seen = false;
  for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
    ASSERT_EQ(AsVictim("kxlog", {"write", "secret", "text"}).status, 0);
    while (!seen && follower.Readable(100)) {
      ASSERT_TRUE(follower.ReadLine(&line));
      seen = line.find("secret text") != std::string::npos;
    }
  }
  ASSERT_TRUE(seen) << "the follower never showed the owner's message";

  kxtest::RunResult read = AsAttacker("/bin/cat", {ring});
  EXPECT_NE(read.status, 0);
  EXPECT_EQ(read.out.find("secret"), std::string::npos);
  EXPECT_NE(AsAttacker("/bin/ls", {ObjectDirectory()}).status, 0);
  kxtest::RunResult tool = AsAttacker(kxtest::ProgramPath("kxlog"), {}, {"KESTRIX_PREFIX=" + prefix_});
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.out.find("secret"), std::string::npos);
  kxtest::RunResult forge =
      AsAttacker(kxtest::ProgramPath("kxlog"), {"write", "forged"}, {"KESTRIX_PREFIX=" + prefix_});
  EXPECT_EQ(forge.status, 1);
  EXPECT_EQ(kxtest::ReadFile(old_ring), "forged");

  follower.Signal(SIGINT);
  EXPECT_EQ(follower.ReadAll().find("forged"), std::string::npos);
  EXPECT_EQ(follower.Wait(), 0);
  fs::remove(old_ring);
}

TEST_F(OwnerTest, SwappedTemporaryNameWritesNothing) {
  // A directory both users may write, without the sticky bit that would stop the swap.
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string data = dir_.File("victim-data");
  kxtest::WriteFile(data, "victim data");
  ASSERT_EQ(chmod(data.c_str(), 0600), 0);
  kxtest::GiveTo(*victim_, data);
  const std::string go = dir_.File("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0666), 0);
  ASSERT_EQ(chmod(go.c_str(), 0666), 0);

  const std::vector<std::string> reserve = kxtest::AsUser(
      *victim_, kxtest::ProgramPath("paths_child"), {"reserve", shared, "t", go}, {"KESTRIX_PREFIX=" + prefix_});
  kxtest::Child victim(reserve[0], {reserve.begin() + 1, reserve.end()});
  std::string name;
  ASSERT_TRUE(victim.ReadLine(&name));
  // Between the reservation and the victim's open, the attacker puts a link to the victim's
  // data in place of the reserved name.
  kxtest::RunResult swap = AsAttacker("/bin/sh", {"-c", "mv \"$1\" \"$1.moved\" && ln -s \"$2\" \"$1\"", "sh", name, data});
  ASSERT_EQ(swap.status, 0) << swap.err;
  kxtest::WriteFile(go, "go\n");
  std::string result;
  ASSERT_TRUE(victim.ReadLine(&result));
  EXPECT_EQ(result.rfind("refused: ", 0), 0u) << result;
  EXPECT_EQ(victim.Wait(), 0);
  EXPECT_EQ(kxtest::ReadFile(data), "victim data");
  EXPECT_EQ(kxtest::ReadFile(name + ".moved"), "");
}

TEST_F(OwnerTest, GroupSharedPrefixIsSharedWithItsGroupOnly) {
  // The victim's prefix, shared with the victim's group; a member of that group is a third user.
  kxtest::TestUser member("member");
  ASSERT_TRUE(member.Ok()) << member.Error();
  ASSERT_EQ(chmod(prefix_.c_str(), 02770), 0);
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix_};
  const auto as_member = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(member.Uid()),
                                     "--regid=" + std::to_string(victim_->Gid()), "--clear-groups", "--",
                                     "/usr/bin/env", env[0], kxtest::ProgramPath("kxlog")};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  };
  const std::vector<std::string> follow =
      kxtest::AsUser(*victim_, kxtest::ProgramPath("kxlog"), {"-f"}, env);
  kxtest::Child follower(follow[0], {follow.begin() + 1, follow.end()});
  const std::string stem = "/dev/shm/kestrix-" + std::to_string(victim_->Uid()) + "-g" + std::to_string(victim_->Gid()) + "-";
  while (!fs::exists(prefix_ + "/objects") || !fs::exists(ObjectDirectory() + "/" + PrefixId() + ".KestrixLoggingBuffer")) {
    usleep(1000);
  }
  const std::string directory = ObjectDirectory();
  EXPECT_EQ(directory.rfind(stem, 0), 0u) << directory;
  struct stat st{};
  ASSERT_EQ(stat(directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, victim_->Gid());

  const std::vector<std::string> write = as_member({"write", "from", "a", "member"});
  kxtest::RunResult r = kxtest::Run(write[0], {write.begin() + 1, write.end()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string line;
  do {
    ASSERT_TRUE(follower.ReadLine(&line));
  } while (line.find("from a member") == std::string::npos);
  kxtest::RunResult outsider = AsAttacker(kxtest::ProgramPath("kxlog"), {"write", "from outside"}, env);
  EXPECT_EQ(outsider.status, 1);
  EXPECT_NE(outsider.err.find("refusing prefix " + prefix_), std::string::npos) << outsider.err;
  follower.Signal(SIGINT);
  EXPECT_EQ(follower.ReadAll().find("from outside"), std::string::npos);
  EXPECT_EQ(follower.Wait(), 0);
}

// Whoever may open a store's file may hold fcntl locks on it and so stop the owner's writes:
// the files of both stores are open to the prefix's owner alone (and its group when the prefix
// is shared), however open the prefix directory is, and files found more open than that are
// narrowed by the owner's next use.
TEST_F(OwnerTest, StoreFilesAreOpenToThePrefixUsersOnly) {
  kxtest::TestUser member("member");
  ASSERT_TRUE(member.Ok()) << member.Error();
  const std::string open_prefix = dir_.File("root-prefix");
  ASSERT_EQ(mkdir(open_prefix.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_prefix.c_str(), 0755), 0);
  ASSERT_EQ(chmod(prefix_.c_str(), 02770), 0);
  struct Case {
    const char* what;
    std::string prefix;
    bool shared;  // the victim's prefix, used by the victim and by a member of its group
    mode_t mode;
  };
  const Case cases[] = {
      {"root's prefix that anyone may enter", open_prefix, false, 0600},
      {"the victim's prefix shared with its group", prefix_, true, 0660},
  };
  const char* const files[] = {"registry.db",   "registry.db-wal",   "registry.db-shm",
                               "attributes.db", "attributes.db-wal", "attributes.db-shm"};
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> env = {"KESTRIX_PREFIX=" + c.prefix};
    const auto as_owner = [&](const std::string& program, const std::vector<std::string>& args) {
      return c.shared ? kxtest::RunAs(*victim_, kxtest::ProgramPath(program), args, env)
                      : kxtest::Run(kxtest::ProgramPath(program), args, env);
    };
    kxtest::RunResult r = as_owner("kxreg", {"add", "HKLM\\SOFTWARE\\kx", "/v", "owner", "/d", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = as_owner("fs_child", {"dbwrite", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : files) {
      EXPECT_EQ(mode_of(c.prefix + "/" + file), c.mode) << file;
    }

    // Files left open to all: the registry's are narrowed when the prefix is opened, the
    // attributes database's when it is.
    for (const char* file : files) {
      ASSERT_EQ(chmod((c.prefix + "/" + file).c_str(), 0666), 0) << file;
    }
    r = as_owner("outsider_child", {"debug-objects", "probe"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(":" + c.prefix + "/registry.db had the mode 0666, now " + OctalMode(c.mode)),
              std::string::npos)
        << r.err;
    r = as_owner("fs_child", {"dbwrite", "2", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : files) {
      EXPECT_EQ(mode_of(c.prefix + "/" + file), c.mode) << file;
      kxtest::RunResult opened = AsAttacker("/bin/cat", {c.prefix + "/" + file});
      EXPECT_EQ(opened.status, 1) << file;
      EXPECT_NE(opened.err.find("Permission denied"), std::string::npos) << opened.err;
    }

    if (c.shared) {
      r = AsMember(member, kxtest::ProgramPath("kxreg"), {"add", "HKLM\\SOFTWARE\\kx", "/v", "member", "/d", "2"});
      EXPECT_EQ(r.status, 0) << r.err;
      r = AsMember(member, kxtest::ProgramPath("kxreg"), {"query", "HKLM\\SOFTWARE\\kx"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("owner    REG_SZ    1"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("member    REG_SZ    2"), std::string::npos) << r.out;
    }
  }
}

TEST_F(OwnerTest, IdentifierAMemberReplacedIsRefusedAndNamesNothing) {
  // The victim's prefix is shared with its group; a member of that group swaps the id file for
  // something that would lead root's objects elsewhere or show another file's bytes.
  kxtest::TestUser member("idmember");
  ASSERT_TRUE(member.Ok()) << member.Error();
  ASSERT_EQ(chmod(prefix_.c_str(), 02770), 0);
  ASSERT_EQ(AsVictim("kxlog", {"write", "first"}).status, 0);
  const std::string id = prefix_ + "/id";
  const std::string secret = dir_.File("secret");
  kxtest::WriteFile(secret, "5ec2e75ec2e75ec2 root's secret");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string member_command;  // run by the member in the prefix; empty: `content` is the victim's
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"a link to root's file", "rm -f id && ln -s " + secret + " id", "", "it is a symbolic link"},
      {"the member's own file", "rm -f id && printf 0123456789abcdef > id", "", "it is owned by "},
      {"an absolute folder", "", "/tmp/r1rootonly/", "it does not hold exactly 16 lower-case hexadecimal digits"},
      {"a climb out of the folder", "", "../../../tmp/r1e", "it does not hold exactly 16"},
      {"a long id", "", std::string(300, 'a'), "it does not hold exactly 16"},
      {"capitals", "", "0123456789ABCDEF", "it does not hold exactly 16"},
      {"two newlines", "", "0123456789abcdef\n\n", "it does not hold exactly 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.member_command.empty()) {
      kxtest::WriteFile(id, c.content);
      ASSERT_EQ(chown(id.c_str(), victim_->Uid(), victim_->Gid()), 0);
      ASSERT_EQ(chmod(id.c_str(), 0660), 0);
    } else {
      const std::vector<std::string> plant = {
          "/usr/bin/setpriv", "--reuid=" + std::to_string(member.Uid()), "--regid=" + std::to_string(victim_->Gid()),
          "--clear-groups", "--", "/bin/sh", "-c", "cd \"$1\" && " + c.member_command, "sh", prefix_};
      kxtest::RunResult planted = kxtest::Run(plant[0], {plant.begin() + 1, plant.end()});
      ASSERT_EQ(planted.status, 0) << planted.err;
    }
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxlog"), {"write", "from root"}, {"KESTRIX_PREFIX=" + prefix_});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("refusing prefix identifier " + id + ": " + c.reason), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      EXPECT_EQ(entry.path().filename().string().find("5ec2e7"), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(fs::exists("/tmp/r1rootonly"));
    fs::remove(id);
  }
  // The owner's id with the newline its writer adds is taken.
  kxtest::WriteFile(id, "0123456789abcdef\n");
  ASSERT_EQ(chown(id.c_str(), victim_->Uid(), victim_->Gid()), 0);
  kxtest::RunResult r = AsVictim("kxlog", {"write", "again"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(OwnerTest, PrefixSomeoneElseCouldReplaceIsRefusedForRoot) {
  // Root names a prefix by KESTRIX_PREFIX; the attacker could have put their own in its place.
  const std::string mine = dir_.File("attacker-private");  // the attacker's, 0755
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  kxtest::GiveTo(*attacker_, mine);
  const std::string open = dir_.File("open");  // root's, writable by all, not sticky
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string sticky = dir_.File("sticky");  // root's, like /tmp
  ASSERT_EQ(mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string real = dir_.File("real");  // root's own prefix, reached through a link
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), dir_.File("link").c_str()), 0);
  ASSERT_EQ(AsAttacker("/bin/mkdir", {"-m", "0755", sticky + "/kx"}).status, 0);
  struct Case {
    const char* what;
    std::string prefix;   // as named
    std::string refused;  // as the message names it; empty: used
    std::string reason;
    std::string untouched;  // a directory that must stay empty or absent
  };
  const Case cases[] = {
      {"in a directory of the attacker", mine + "/p", mine + "/p",
       "the directory " + mine + " above it belongs to " + attacker_->Name(), mine},
      {"below a directory all may write", open + "/d/p", open + "/d/p",
       "the directory " + open + " above it may be written by others (mode 0777)", open + "/d"},
      {"a link", dir_.File("link"), dir_.File("link"), "it is a symbolic link to " + real, real},
      {"a link with a trailing slash", dir_.File("link") + "/", dir_.File("link"), "it is a symbolic link", real},
      {"the attacker's, made first in a sticky directory", sticky + "/kx", sticky + "/kx",
       "it is owned by " + attacker_->Name() + " (uid " + std::to_string(attacker_->Uid()) + ") and its directory " +
           sticky + " may be written by others (mode 1777), so anyone could have made it",
       sticky + "/kx"},
      {"root's own in a sticky directory", sticky + "/rootkx", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxreg"), {"add", "HKLM\\SOFTWARE\\kx", "/v", "a", "/d", "b"},
                                      {"KESTRIX_PREFIX=" + c.prefix});
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing prefix " + c.refused + ": " + c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(!fs::exists(c.untouched) || fs::is_empty(c.untouched)) << c.untouched;
  }
}

// Root serving the owner's prefix follows no link the owner planted in it, as the walker
// follows none of theirs anywhere: not one in place of the prefix's directories or its
// registry store, not a definition of drive C: of their own making, and no second name of
// root's file as the store. Each case is refused with a message naming what was planted, and
// root's directory and file stay as they were; the owner's own links still work for the owner.
TEST_F(OwnerTest, RootInTheOwnersPrefixFollowsNoLinkTheOwnerPlanted) {
  const std::string roots = dir_.File("roots");
  ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
  kxtest::WriteFile(roots + "/secret", "root's");
  ASSERT_EQ(link((roots + "/secret").c_str(), (roots + "/second").c_str()), 0);  // for the hard link
  const std::string name = victim_->Name();
  struct Case {
    const char* what;
    std::string plant;  // shell commands run as the owner in the prefix
    std::vector<std::string> command;
    std::string message;
  } cases[] = {
      {"drive_c", "mv drive_c old && ln -s " + roots + " drive_c", {"kxsched", "where"},
       "/drive_c: a symbolic link owned by " + name + " (PREFIX/drive_c); not followed as root"},
      {"dosdevices", "mv dosdevices old && ln -s " + roots + " dosdevices", {"kxsched", "where"},
       "/dosdevices: a symbolic link owned by " + name + " (PREFIX/dosdevices); not followed as root"},
      {"registry.db", "rm -f registry.db* && ln -s " + roots + "/secret registry.db", {"kxsched", "where"},
       "/registry.db: it is a symbolic link"},
      {"hard link", "rm -f registry.db*", {"kxsched", "where"},
       "/registry.db: a file with more than one name, in a directory that " + name + " may write; not changed as root"},
      {"c:", "rm dosdevices/c: && ln -s " + roots + " dosdevices/c:", {"kxattr", "set", "+H", "c:\\secret"},
       "a symbolic link owned by " + name + " on the way (PREFIX/dosdevices/c:); not followed as root"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = dir_.File("p" + std::to_string(++n));
    ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
    kxtest::GiveTo(*victim_, prefix);
    const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix};
    ASSERT_EQ(kxtest::RunAs(*victim_, kxtest::ProgramPath("kxsched"), {"where"}, env).status, 0);
    kxtest::RunResult planted = kxtest::RunAs(*victim_, "/bin/sh", {"-c", "cd " + prefix + " && " + c.plant});
    ASSERT_EQ(planted.status, 0) << planted.err;
    if (std::string(c.what) == "hard link") {
      ASSERT_EQ(link((roots + "/second").c_str(), (prefix + "/registry.db").c_str()), 0);
    }
    std::string message = c.message;
    for (size_t at; (at = message.find("PREFIX")) != std::string::npos;) message.replace(at, 6, prefix);
    std::vector<std::string> args(c.command.begin() + 1, c.command.end());
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath(c.command[0]), args, env);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(roots)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"second", "secret"}));
    EXPECT_EQ(kxtest::ReadFile(roots + "/secret"), "root's");
    char attribute[64];
    EXPECT_LT(getxattr((roots + "/secret").c_str(), "user.DOSATTRIB", attribute, sizeof attribute), 0);
    if (std::string(c.what) == "c:") {
      // The owner's own definition is the owner's to follow.
      kxtest::RunResult own = kxtest::RunAs(*victim_, kxtest::ProgramPath("kxattr"), {"show", "-s", "c:\\secret"}, env);
      EXPECT_EQ(own.status, 0) << own.err;
    }
  }
}

// A drive the owner points at root's directory is not there for root: every use of it (the
// tools' files, kxconvert's, kxsched's temporary files, the library's own resolution) fails
// naming the owner's link, and nothing of root's is read, written or removed; the prefix's
// own z: (the owner's link to /) and the owner's use of their drive stay as they were.
TEST_F(OwnerTest, RootFollowsNoDriveTheOwnerDefined) {
  ASSERT_EQ(AsVictim("kxreg", {"add", "HKLM\\SOFTWARE\\q", "/f"}).status, 0);
  const std::string roots = dir_.File("roots");
  ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((roots + "/temp").c_str(), 0700), 0);
  const std::string secret = roots + "/secret", temp = roots + "/temp/schedAAAAAA";
  kxtest::WriteFile(secret, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\q]\n\"r\"=\"root's\"\n");
  kxtest::WriteFile(temp, "root's");
  const std::string plant = "ln -sfn " + roots + " " + prefix_ + "/dosdevices/c:";
  ASSERT_EQ(kxtest::RunAs(*victim_, "/bin/sh", {"-c", plant}).status, 0);
  const std::string refusal = "a symbolic link owned by " + victim_->Name() + " on the way (" + prefix_ +
                              "/dosdevices/c:); not followed as root";
  struct Case {
    std::vector<std::string> command;
    int status;
  } cases[] = {
      {{"kxreg", "export", "HKLM\\SOFTWARE\\q", "c:\\secret", "/y"}, 1},
      {{"kxreg", "import", "c:\\secret"}, 1},
      {{"kxattr", "set", "+H", "c:\\secret"}, 1},
      {{"kxsched", "where", "--clean"}, 0},
      {{"kxconvert", "-v"}, 255},
  };
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix_};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath(c.command[0]), {c.command.begin() + 1, c.command.end()}, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((r.out + r.err).find(refusal), std::string::npos) << r.out << r.err;
    EXPECT_EQ(kxtest::ReadFile(secret), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\q]\n\"r\"=\"root's\"\n");
    EXPECT_EQ(kxtest::ReadFile(temp), "root's");
    char attribute[64];
    EXPECT_LT(getxattr(secret.c_str(), "user.DOSATTRIB", attribute, sizeof attribute), 0);
  }
  EXPECT_EQ(AsVictim("kxreg", {"query", "HKLM\\SOFTWARE\\q", "/v", "r"}).status, 1);
  // In the library: root finds no c: but the prefix's z:; the owner finds their own c:.
  const std::string go = dir_.File("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0666), 0);
  for (const bool owner : {false, true}) {
    SCOPED_TRACE(owner ? "owner" : "root");
    std::vector<std::string> command = {kxtest::ProgramPath("paths_child"), "resolve", go, "c:\\x", "z:\\x"};
    if (owner) command = kxtest::AsUser(*victim_, command[0], {command.begin() + 1, command.end()});
    kxtest::ChildProcess child(command[0], {command.begin() + 1, command.end()}, env);
    EXPECT_EQ(child.ReadLine(), owner ? roots + "/x" : "error " + std::to_string(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(child.ReadLine(), "/x");
    kxtest::WriteFile(go, "go\n");
    EXPECT_EQ(child.Finish(), 0);
  }
}

// A root process already serving the owner's prefix takes no drive definitions from a
// directory the owner links in place of dosdevices/ later: root's own directory of root's links
// (d: to root's private directory) is not read, so d: and c: are undefined for root; the owner's
// own processes still follow the owner's link. Each process resolves once before the swap
// (keeping that read) and once after it, then defines a name: root defines nothing in root's
// directory, and the owner may not write there.
TEST_F(OwnerTest, RootTakesNoDefinitionsThroughALinkInPlaceOfDosdevices) {
  ASSERT_EQ(AsVictim("kxsched", {"where"}).status, 0);
  const std::string devices = dir_.File("devices"), secret = dir_.File("private") + "/secret";
  ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("private").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir_.File("private").c_str(), (devices + "/d:").c_str()), 0);
  const std::string go = dir_.File("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0666), 0);
  const std::string path_not_found = "error " + std::to_string(ERROR_PATH_NOT_FOUND);
  struct Case {
    const char* who;
    std::string d_after, c_after, defined;
  } cases[] = {
      {"root", path_not_found, path_not_found, path_not_found},
      {"owner", secret, path_not_found, "error " + std::to_string(ERROR_ACCESS_DENIED)},  // root's has no c:
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    std::vector<std::string> command = {kxtest::ProgramPath("paths_child"), "resolve", go, "d:\\secret", "c:\\x"};
    if (std::string(c.who) == "owner") command = kxtest::AsUser(*victim_, command[0], {command.begin() + 1, command.end()});
    kxtest::ChildProcess child(command[0], {command.begin() + 1, command.end()}, {"KESTRIX_PREFIX=" + prefix_});
    EXPECT_EQ(child.ReadLine(), path_not_found);
    EXPECT_EQ(child.ReadLine(), prefix_ + "/drive_c/x");
    const std::string swap = "cd " + prefix_ + " && mv dosdevices old && ln -s " + devices + " dosdevices";
    kxtest::RunResult swapped = kxtest::RunAs(*victim_, "/bin/sh", {"-c", swap});
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    kxtest::WriteFile(go, "go\n");
    EXPECT_EQ(child.ReadLine(), c.d_after);
    EXPECT_EQ(child.ReadLine(), c.c_after);
    EXPECT_EQ(child.ReadLine(), c.defined);
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(devices + "/Probe")));
    const std::string back = "cd " + prefix_ + " && rm dosdevices && mv old dosdevices";
    ASSERT_EQ(kxtest::RunAs(*victim_, "/bin/sh", {"-c", back}).status, 0);
  }
}

TEST_F(OwnerTest, SharedObjectDirectoryIsMadeByTheOwnerOnly) {
  kxtest::TestUser member("dirmember");
  ASSERT_TRUE(member.Ok()) << member.Error();
  ASSERT_EQ(chmod(prefix_.c_str(), 02770), 0);
  const auto as_member = [&](const std::string& program, const std::vector<std::string>& args) {
    return AsMember(member, program, args);
  };
  // The owner makes the prefix; the member comes first to its objects and makes no directory.
  ASSERT_EQ(AsVictim("kxreg", {"add", "HKLM\\SOFTWARE\\kx", "/v", "a", "/d", "b"}).status, 0);
  kxtest::RunResult r = as_member(kxtest::ProgramPath("kxlog"), {"write", "early"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the named object directory of " + prefix_ + " does not exist yet: the prefix's owner " +
                       victim_->Name()),
            std::string::npos)
      << r.err;
  const std::string stem = "kestrix-" + std::to_string(victim_->Uid()) + "-g" + std::to_string(victim_->Gid()) + "-";
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    EXPECT_NE(entry.path().filename().string().rfind(stem, 0), 0u) << entry.path();
  }
  // A directory the member made in the place of one that was removed, as the owner would have
  // made it, is passed by.
  r = AsVictim("kxlog", {"write", "first"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = ObjectDirectory();
  fs::remove_all(first);
  ASSERT_EQ(as_member("/bin/mkdir", {"-m", "2770", first}).status, 0);
  r = AsVictim("kxlog", {"write", "secret"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ObjectDirectory(), first);
  EXPECT_TRUE(fs::is_empty(first));
  fs::remove_all(first);
}

// In a sandbox that refuses setgid modes (systemd's RestrictSUIDSGID=yes, copied by
// nosgid_child) a shared prefix's directories cannot get their mode: the tool fails and says so,
// and leaves no directory behind that its group could not use; a member is told what is wrong
// with a directory that exists, not that it does not.
TEST_F(OwnerTest, SharedDirectoriesThatCannotTakeTheirModeAreNotLeftBehind) {
  kxtest::TestUser member("sgidmember");
  ASSERT_TRUE(member.Ok()) << member.Error();
  ASSERT_EQ(chmod(prefix_.c_str(), 02770), 0);
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix_};
  const auto sandboxed = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full = {kxtest::ProgramPath("kxlog")};
    full.insert(full.end(), args.begin(), args.end());
    return kxtest::RunAs(*victim_, kxtest::ProgramPath("nosgid_child"), full, env);
  };
  const auto as_member = [&](const std::vector<std::string>& args) {
    return AsMember(member, kxtest::ProgramPath("kxlog"), args);
  };
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };

  // A new prefix's first directory.
  kxtest::RunResult r = sandboxed({"write", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxlog: cannot create prefix " + prefix_ + "/dosdevices: cannot give it the mode 2770: "
                   "Operation not permitted\n");
  EXPECT_FALSE(fs::exists(prefix_ + "/dosdevices"));
  r = AsVictim("kxlog", {"write", "made"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(prefix_ + "/dosdevices"), 02770u);
  EXPECT_EQ(mode_of(prefix_ + "/drive_c"), 02770u);

  // The object directory, made again after it was removed (as a reboot empties /dev/shm).
  const std::string first = ObjectDirectory();
  EXPECT_EQ(mode_of(first), 02770u);
  fs::remove_all(first);
  r = sandboxed({"write", "y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the mode 2770: Operation not permitted"), std::string::npos) << r.err;
  const std::string stem = "kestrix-" + std::to_string(victim_->Uid()) + "-g" + std::to_string(victim_->Gid()) + "-";
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    EXPECT_NE(entry.path().filename().string().rfind(stem, 0), 0u) << "left behind: " << entry.path();
  }

  // A directory of the owner's that its group may not use (as the sandbox used to leave it).
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0) << std::strerror(errno);
  ASSERT_EQ(chown(first.c_str(), victim_->Uid(), victim_->Gid()), 0);
  r = as_member({"write", "from a member"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kestrix: the named object directory " + first + " of " + prefix_ +
                       " cannot be used: its group may not use it (mode 0700); the prefix's owner " + victim_->Name()),
            std::string::npos)
      << r.err;
  // The owner passes it by and makes one the group can use.
  r = AsVictim("kxlog", {"write", "again"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ObjectDirectory(), first);
  EXPECT_EQ(mode_of(ObjectDirectory()), 02770u);
  r = as_member({"write", "from a member"});
  EXPECT_EQ(r.status, 0) << r.err;
  fs::remove_all(first);
}

TEST_F(OwnerTest, WithoutHomeThePrefixIsInTheHomeOfThePasswordDatabase) {
  const std::string home = dir_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  kxtest::GiveTo(*victim_, home);
  kxtest::RunResult r = kxtest::RunAs(*victim_, kxtest::ProgramPath("kxreg"),
                                      {"add", "HKLM\\SOFTWARE\\kx", "/v", "a", "/d", "b"}, {},
                                      {"HOME", "KESTRIX_PREFIX"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st{};
  ASSERT_EQ(stat((home + "/.kestrix/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, victim_->Uid());
  ASSERT_EQ(stat((home + "/.kestrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((home + "/.kestrix/drive_c/temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(OwnerTest, MissingHomeIsNeverMade) {
  // The victim's home in the password database is dir_/home, made only where a case says so.
  const std::string home = dir_.File("home");
  const std::string missing = dir_.File("missing");
  const std::string file = dir_.File("file");
  kxtest::WriteFile(file, "x");
  struct Case {
    const char* what;
    std::string home_variable;
    bool password_home_exists;
    bool used;  // else refused
  };
  const Case cases[] = {
      {"HOME missing, no home at all", missing, false, false},
      {"HOME a file, no home at all", file, false, false},
      {"HOME missing, the password database's home exists", missing, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home);
    if (c.password_home_exists) {
      ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
      kxtest::GiveTo(*victim_, home);
    }
    kxtest::RunResult r = kxtest::RunAs(*victim_, kxtest::ProgramPath("kxreg"),
                                        {"add", "HKLM\\SOFTWARE\\kx", "/v", "a", "/d", "b"},
                                        {"HOME=" + c.home_variable}, {"KESTRIX_PREFIX"});
    EXPECT_FALSE(fs::exists(missing));
    if (c.used) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(home + "/.kestrix/registry.db"));
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot find a prefix: KESTRIX_PREFIX is unset, HOME (" + c.home_variable +
                         ") is not a directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("set KESTRIX_PREFIX to the prefix directory"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home));
  }
}

TEST_F(OwnerTest, PremadePrefixIsRefusedUnlessNamedByRoot) {
  // The attacker's pre-made prefix, found as $HOME/.kestrix or named by KESTRIX_PREFIX.
  const std::string home = attacker_dir_ + "/home";
  const std::string premade = home + "/.kestrix";
  ASSERT_EQ(chmod(attacker_dir_.c_str(), 0755), 0);
  ASSERT_EQ(AsAttacker("/bin/mkdir", {"-p", "-m", "0755", premade}).status, 0);
  struct Case {
    const char* what;
    bool as_root;
    bool named;
    mode_t mode;
    const char* refusal;  // null: used
  };
  const Case cases[] = {
      {"a user given another's prefix", false, true, 0755, "it is owned by "},
      {"a user whose HOME leads to another's prefix", false, false, 0755, "it is owned by "},
      {"root whose HOME leads to another's prefix", true, false, 0755, "(set KESTRIX_PREFIX to it"},
      {"root given a prefix others may write", true, true, 0777, "it is writable by others (mode 0777)"},
      {"root given another's private prefix", true, true, 0755, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(premade.c_str(), c.mode), 0);
    const std::vector<std::string> args = {"add", "HKLM\\SOFTWARE\\kx", "/v", "a", "/d", "b"};
    const std::vector<std::string> env = {c.named ? "KESTRIX_PREFIX=" + premade : "HOME=" + home};
    const std::vector<std::string> unset = {c.named ? "HOME" : "KESTRIX_PREFIX"};
    kxtest::RunResult r;
    if (c.as_root) {
      std::vector<std::string> full = {"-u", unset[0], env[0], kxtest::ProgramPath("kxreg")};
      full.insert(full.end(), args.begin(), args.end());
      r = kxtest::Run("/usr/bin/env", full);
    } else {
      r = kxtest::RunAs(*victim_, kxtest::ProgramPath("kxreg"), args, env, unset);
    }
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing prefix " + premade + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(premade));
  }
}

}  // namespace
