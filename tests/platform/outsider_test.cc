// What another local user can do to the files the layer's users work on, with two real users
// made for each test: a value planted in a file's extended attributes gives nothing back but
// the owner's write, and locks a reader holds on a file deny its owner and root no open that
// conflicts with none of the reader's opens. Skipped when not root.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/dos_attrib.h"
#include "platform/files/file_io.h"
#include "platform/nt/ntdll.h"
#include "platform/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/acl_text.h"
#include "tests/support/test_support.h"

namespace {

class OutsiderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to add the two users these attacks take";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    owner_ = std::make_unique<kxtest::TestUser>("owner", dir_.File("home"));
    reader_ = std::make_unique<kxtest::TestUser>("reader");
    ASSERT_TRUE(owner_->Ok()) << owner_->Error();
    ASSERT_TRUE(reader_->Ok()) << reader_->Error();
    home_ = dir_.File("home");
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home_ + "/prefix").c_str(), 0700), 0);
    kxtest::GiveTo(*owner_, home_);
    reader_home_ = dir_.File("reader-home");
    ASSERT_EQ(mkdir(reader_home_.c_str(), 0700), 0);
    kxtest::GiveTo(*reader_, reader_home_);
  }

  kxtest::RunResult AsOwner(const std::string& program, const std::vector<std::string>& args) {
    return kxtest::RunAs(*owner_, program, args, {"KESTRIX_PREFIX=" + home_ + "/prefix"});
  }
  std::vector<std::string> AsReader(const std::string& program, const std::vector<std::string>& args) {
    return kxtest::AsUser(*reader_, program, args, {"KESTRIX_PREFIX=" + reader_home_ + "/prefix"});
  }
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  kxtest::TempDir dir_;
  std::unique_ptr<kxtest::TestUser> owner_, reader_;
  std::string home_, reader_home_;
};

// The reader may write root's file (an ACL entry) and plants a value; root later makes the file
// read-only by other means and clears the bit with kxattr: the owner's write comes back and
// nothing else the value names, neither the group's or others' write nor set-id, sticky or
// execute bits, and a value that does not parse gives back nothing of its own.
TEST_F(OutsiderTest, PlantedDosAttribGivesBackOnlyTheOwnersWrite) {
  const struct {
    const char* what;
    const char* value;
  } cases[] = {
      {"every permission bit", "0x0;write=7777"},
      {"set-user-id and execute beside write", "0x1;write=4333"},
      {"the write bits of every class", "0x0;write=222"},
      {"the owner's write bit alone", "0x0;write=200"},
      {"a value that does not parse", "0x1;write=zz"},
      {"a value past the last field", "0x1;write=222;mode=4755"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.File("rootfile");
    kxtest::WriteFile(file, "root's data");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    kxtest::SetAcl(file, ACL_TYPE_ACCESS, ("u::rw-,u:" + reader_->Name() + ":rw-,g::r--,m::rw-,o::r--").c_str());
    const std::vector<std::string> plant = AsReader(kxtest::ProgramPath("outsider_child"),
                                                    {"setxattr", file, kDosAttribName, c.value});
    kxtest::RunResult planted = kxtest::Run(plant[0], {plant.begin() + 1, plant.end()});
    ASSERT_EQ(planted.status, 0) << planted.out << planted.err;
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);  // read-only by other means: nothing of root's kept
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxattr"), {"set", "-R", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ModeOf(file), 0644u);
    EXPECT_EQ(kxtest::ReadFile(file), "root's data");
    unlink(file.c_str());
  }
}

// The reader's group may write root's file for a while and the reader plants "write=222"; the
// owner then takes write away on the host (0440). Whatever clears the read-only bit afterwards,
// as root (an explicit clear, or a supersede, which replaces the bit with those asked for), the
// owner alone may write: the reader cannot, nor anyone else.
TEST_F(OutsiderTest, APlantedValueWidensNoWriteWhenRootClearsReadOnly) {
  const struct {
    const char* what;
    std::vector<std::string> args;  // file_child's, FILE for the file
    std::string answer;
  } cases[] = {
      {"SetFileAttributesA NORMAL", {"attributes", "FILE", std::to_string(FILE_ATTRIBUTE_NORMAL)}, "0"},
      {"a supersede", {"nt", "FILE", std::to_string(GENERIC_WRITE), std::to_string(FILE_SUPERSEDE), "0", "0"},
       "0x00000000"},
      {"kxattr set -R", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.File("shared");
    kxtest::WriteFile(file, "ROOT");
    ASSERT_EQ(chown(file.c_str(), 0, reader_->Gid()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0660), 0);
    const std::vector<std::string> plant =
        AsReader(kxtest::ProgramPath("outsider_child"), {"setxattr", file, kDosAttribName, "0x0;write=222"});
    kxtest::RunResult planted = kxtest::Run(plant[0], {plant.begin() + 1, plant.end()});
    ASSERT_EQ(planted.status, 0) << planted.out << planted.err;
    ASSERT_EQ(chmod(file.c_str(), 0440), 0);
    if (c.args.empty()) {
      kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("kxattr"), {"set", "-R", file});
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      std::vector<std::string> args;
      for (const std::string& arg : c.args) args.push_back(arg == "FILE" ? file : arg);
      kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("file_child"), args);
      EXPECT_EQ(r.out, c.answer + "\n") << r.err;
    }
    EXPECT_EQ(ModeOf(file), 0640u);
    const std::vector<std::string> write = AsReader(
        kxtest::ProgramPath("file_child"), {"open", file, std::to_string(GENERIC_WRITE), std::to_string(7)});
    kxtest::RunResult w = kxtest::Run(write[0], {write.begin() + 1, write.end()});
    EXPECT_EQ(w.out, std::to_string(ERROR_ACCESS_DENIED) + "\n") << w.err;
    unlink(file.c_str());
  }
}

// The reader holds every lock it can on the owner's file: the bytes beyond the data where the
// share records and their guard once were, and an open of the layer of its own that shares read
// and write. The owner's and root's opens that conflict with none of that all succeed at once.
TEST_F(OutsiderTest, AReadersLocksDenyTheOwnerNoOpen) {
  const std::string file = home_ + "/data";
  kxtest::WriteFile(file, "owner's data");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  kxtest::GiveTo(*owner_, file);
  const std::vector<std::string> lock =
      AsReader(kxtest::ProgramPath("outsider_child"), {"lock", file, std::to_string(1ull << 61), "0"});
  kxtest::ChildProcess locker(lock[0], {lock.begin() + 1, lock.end()});
  ASSERT_EQ(locker.ReadLine(), "ready");
  const std::vector<std::string> hold =
      AsReader(kxtest::ProgramPath("file_child"),
               {"hold", file, std::to_string(GENERIC_READ), std::to_string(FILE_SHARE_READ | FILE_SHARE_WRITE)});
  kxtest::ChildProcess holder(hold[0], {hold.begin() + 1, hold.end()});
  ASSERT_EQ(holder.ReadLine(), "ready");

  const struct {
    DWORD access;
    DWORD share;
  } opens[] = {
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ},
      {GENERIC_READ, 0},
      {FILE_READ_ATTRIBUTES | READ_CONTROL, 0},
      {GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const auto& o : opens) {
    SCOPED_TRACE(std::to_string(o.access) + " sharing " + std::to_string(o.share));
    const std::vector<std::string> args = {"open", file, std::to_string(o.access), std::to_string(o.share)};
    kxtest::RunResult owner = AsOwner(kxtest::ProgramPath("file_child"), args);
    EXPECT_EQ(owner.out, "0\n") << owner.err;
    kxtest::RunResult root = kxtest::Run(kxtest::ProgramPath("file_child"), args);
    EXPECT_EQ(root.out, "0\n") << root.err;
  }
  EXPECT_EQ(locker.Finish(), 0);
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(kxtest::ReadFile(file), "owner's data");
}

}  // namespace
