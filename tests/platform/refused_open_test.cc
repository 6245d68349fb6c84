// An open that is refused leaves the file exactly as it was: no data truncated, no attribute or
// mode changed, not even its change time moved, and no new file left behind. Each case is an
// open that used to change the file before a later check refused it (a read-only attribute
// asked together with delete-on-close, a supersede of a read-only file that is then refused by
// a share mode or by leaving out the file's hidden bit). Run as root and as a real unprivileged
// user who owns the file and its directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_attributes.h"
#include "platform/files/file_io.h"
#include "platform/nt/ntdll.h"
#include "platform/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}
std::string Num(unsigned value) { return std::to_string(value); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct Case {
  const char* name;
  DWORD attributes;  // the file's attributes before (FILE_ATTRIBUTE_NORMAL: a writable file)
  bool held;         // another process holds it for reading, sharing read only
  std::vector<std::string> args;  // file_child's; PATH is the file, NEW a name beside it
  std::string answer;
};

std::vector<Case> Cases() {
  constexpr DWORD kNormal = FILE_ATTRIBUTE_NORMAL;
  constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
  const std::string doc = Num(FILE_DELETE_ON_CLOSE);
  const std::string ro = Num(FILE_ATTRIBUTE_READONLY);
  const std::string write_delete = Num(GENERIC_WRITE | DELETE);
  const std::string cannot = Hex(STATUS_CANNOT_DELETE);
  const std::string denied = Num(ERROR_ACCESS_DENIED);
  return {
      {"CreateAlwaysReadOnlyDeleteOnClose", kNormal, false,
       {"create", "PATH", write_delete, Num(CREATE_ALWAYS), Num(FILE_ATTRIBUTE_READONLY | FILE_FLAG_DELETE_ON_CLOSE)},
       denied},
      {"TruncateReadOnlyDeleteOnClose", kNormal, false,
       {"create", "PATH", write_delete, Num(TRUNCATE_EXISTING), Num(FILE_ATTRIBUTE_READONLY | FILE_FLAG_DELETE_ON_CLOSE)},
       denied},
      {"CreateNewReadOnlyDeleteOnClose", kNormal, false,
       {"create", "NEW", write_delete, Num(CREATE_NEW), Num(FILE_ATTRIBUTE_READONLY | FILE_FLAG_DELETE_ON_CLOSE)},
       denied},
      {"NtOverwrite", kNormal, false, {"nt", "PATH", write_delete, Num(FILE_OVERWRITE), doc, ro}, cannot},
      {"NtOverwriteIf", kNormal, false, {"nt", "PATH", write_delete, Num(FILE_OVERWRITE_IF), doc, ro}, cannot},
      {"NtSupersede", kNormal, false, {"nt", "PATH", write_delete, Num(FILE_SUPERSEDE), doc, ro}, cannot},
      {"NtSupersedeOfReadOnly", kReadOnly, false, {"nt", "PATH", write_delete, Num(FILE_SUPERSEDE), doc, ro}, cannot},
      {"NtCreate", kNormal, false, {"nt", "NEW", write_delete, Num(FILE_CREATE), doc, ro}, cannot},
      {"SupersedeOfReadOnlyRefusedBySharing", kReadOnly, true,
       {"nt", "PATH", Num(GENERIC_WRITE), Num(FILE_SUPERSEDE), "0", "0"}, Hex(STATUS_SHARING_VIOLATION)},
      {"SupersedeOfReadOnlyLeavingOutHidden", kReadOnly | FILE_ATTRIBUTE_HIDDEN, false,
       {"nt", "PATH", Num(GENERIC_WRITE), Num(FILE_SUPERSEDE), "0", "0"}, Hex(STATUS_ACCESS_DENIED)},
  };
}

class RefusedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    work_ = dir_.File("work");
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    const std::string probe = dir_.File("probe");
    kxtest::WriteFile(probe, "");
    hidden_kept_ = SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_HIDDEN);
  }

  std::vector<std::string> Env() const {
    return {"KESTRIX_PREFIX=" + user_prefix_, "KX_TEST_PREFIX=" + user_prefix_};
  }

  void RunCases(const kxtest::TestUser* user) {
    for (const Case& c : Cases()) {
      if ((c.attributes & FILE_ATTRIBUTE_HIDDEN) && !hidden_kept_) continue;  // the volume keeps no such bit
      SCOPED_TRACE(std::string(c.name) + (user ? " as a user" : " as root"));
      const std::string path = work_ + "/f";
      const std::string fresh = work_ + "/new";
      if (Exists(path)) chmod(path.c_str(), 0644);
      std::remove(path.c_str());
      std::remove(fresh.c_str());
      kxtest::WriteFile(path, "data");
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
      ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
      if (user != nullptr) kxtest::GiveTo(*user, work_);
      std::unique_ptr<kxtest::ChildProcess> holder;
      if (c.held) {
        const std::vector<std::string> hold = {"hold", path, Num(GENERIC_READ), Num(FILE_SHARE_READ)};
        const std::vector<std::string> argv =
            user == nullptr ? std::vector<std::string>{kxtest::ProgramPath("file_child")}
                            : kxtest::AsUser(*user, kxtest::ProgramPath("file_child"), {}, Env());
        std::vector<std::string> args(argv.begin() + 1, argv.end());
        args.insert(args.end(), hold.begin(), hold.end());
        holder = std::make_unique<kxtest::ChildProcess>(argv[0], args);
        ASSERT_EQ(holder->ReadLine(), "ready");
      }
      struct stat before {};
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      std::vector<std::string> args;
      for (const std::string& arg : c.args) args.push_back(arg == "PATH" ? path : arg == "NEW" ? fresh : arg);
      const kxtest::RunResult r = user == nullptr
                                      ? kxtest::Run(kxtest::ProgramPath("file_child"), args)
                                      : kxtest::RunAs(*user, kxtest::ProgramPath("file_child"), args, Env());
      EXPECT_EQ(r.out, c.answer + "\n") << r.err;
      if (holder) {
        EXPECT_EQ(holder->Finish(), 0);
      }
      struct stat after {};
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(kxtest::ReadFile(path), "data");
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
      EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "the file was changed and changed back";
      EXPECT_EQ(GetFileAttributesA(path.c_str()), c.attributes);
      EXPECT_FALSE(Exists(fresh)) << "a refused create left a file";
    }
  }

  kxtest::TempDir dir_;
  std::string work_;
  std::string user_prefix_;
  bool hidden_kept_ = false;
};

TEST_F(RefusedOpen, ChangesNothingForRoot) { RunCases(nullptr); }

TEST_F(RefusedOpen, ChangesNothingForTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("rfo");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  user_prefix_ = dir_.File("prefix");
  ASSERT_EQ(mkdir(user_prefix_.c_str(), 0700), 0);
  kxtest::GiveTo(user, user_prefix_);
  RunCases(&user);
}

}  // namespace
