// The read-only attribute as NT keeps it: a read-only file's data cannot be written or
// overwritten and its name cannot be deleted, by root as by its owner (the host would let both);
// it may be read, renamed, opened for DELETE alone and superseded. The attributes given with an
// overwrite or supersede are applied as NT applies them.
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
#include "tests/support/test_support.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

bool ReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// One attempt on a read-only file "ro" holding "data": file_child's arguments (PATH stands for
// the file, NEW for a name beside it) and what it prints, then where the data is and whether it
// is still read-only there.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string answer;
  const char* at;       // the name holding the file afterwards
  const char* content;  // its data
  bool read_only;
};

std::vector<Case> Cases() {
  const std::string denied = Num(ERROR_ACCESS_DENIED);
  const std::string nt_denied = Hex(STATUS_ACCESS_DENIED);
  return {
      {"WriteData", {"create", "PATH", Num(GENERIC_WRITE), Num(OPEN_EXISTING), "0"}, denied, "ro", "data", true},
      {"AppendData", {"create", "PATH", Num(FILE_APPEND_DATA), Num(OPEN_EXISTING), "0"}, denied, "ro", "data", true},
      {"Read", {"create", "PATH", Num(GENERIC_READ), Num(OPEN_EXISTING), "0"}, "0", "ro", "data", true},
      {"WriteAttributes", {"create", "PATH", Num(FILE_WRITE_ATTRIBUTES), Num(OPEN_EXISTING), "0"}, "0", "ro", "data",
       true},
      {"DeleteAlone", {"create", "PATH", Num(DELETE), Num(OPEN_EXISTING), "0"}, "0", "ro", "data", true},
      {"CreateAlways", {"create", "PATH", Num(GENERIC_WRITE), Num(CREATE_ALWAYS), "0"}, denied, "ro", "data", true},
      {"TruncateExisting", {"create", "PATH", Num(GENERIC_WRITE), Num(TRUNCATE_EXISTING), "0"}, denied, "ro", "data",
       true},
      {"OpenAlwaysForWrite", {"create", "PATH", Num(GENERIC_WRITE), Num(OPEN_ALWAYS), "0"}, denied, "ro", "data",
       true},
      {"DeleteOnCloseFlag", {"create", "PATH", Num(GENERIC_READ), Num(OPEN_EXISTING), Num(FILE_FLAG_DELETE_ON_CLOSE)},
       denied, "ro", "data", true},
      {"NtDeleteOnClose", {"nt", "PATH", Num(DELETE), Num(FILE_OPEN), Num(FILE_DELETE_ON_CLOSE), "0"},
       Hex(STATUS_CANNOT_DELETE), "ro", "data", true},
      {"NtWriteAndDeleteOnClose",
       {"nt", "PATH", Num(GENERIC_READ | GENERIC_WRITE | DELETE), Num(FILE_OPEN), Num(FILE_DELETE_ON_CLOSE), "0"},
       nt_denied, "ro", "data", true},
      {"NtOverwrite", {"nt", "PATH", Num(GENERIC_WRITE), Num(FILE_OVERWRITE), "0", "0"}, nt_denied, "ro", "data", true},
      {"NtOverwriteIf", {"nt", "PATH", Num(GENERIC_WRITE), Num(FILE_OVERWRITE_IF), "0", "0"}, nt_denied, "ro", "data",
       true},
      {"Disposition", {"dispose", "PATH"}, Hex(STATUS_CANNOT_DELETE), "ro", "data", true},
      {"MaximumAllowedReadsOnly", {"maxwrite", "PATH"}, denied, "ro", "data", true},
      {"Rename", {"rename", "PATH", "NEW", "0"}, Hex(STATUS_SUCCESS), "new", "data", true},
      {"Supersede", {"nt", "PATH", Num(GENERIC_WRITE), Num(FILE_SUPERSEDE), "0", "0"}, Hex(STATUS_SUCCESS), "ro", "",
       false},
      {"SupersedeReadOnly",
       {"nt", "PATH", Num(GENERIC_WRITE), Num(FILE_SUPERSEDE), "0", Num(FILE_ATTRIBUTE_READONLY)},
       Hex(STATUS_SUCCESS), "ro", "", true},
  };
}

class ReadOnlyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    work_ = dir_.File("work");
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
  }

  // Runs every case with a fresh file in the work directory; as `user` when given, with a prefix
  // of its own, else as root in the test's prefix.
  void RunCases(const kxtest::TestUser* user) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (user ? " as a user" : " as root"));
      const std::string path = work_ + "/ro";
      std::remove((work_ + "/new").c_str());
      if (Exists(path)) chmod(path.c_str(), 0644);
      kxtest::WriteFile(path, "data");
      if (user != nullptr) kxtest::GiveTo(*user, work_);
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      std::vector<std::string> args;
      for (const std::string& arg : c.args) {
        args.push_back(arg == "PATH" ? path : arg == "NEW" ? work_ + "/new" : arg);
      }
      const kxtest::RunResult r =
          user == nullptr ? kxtest::Run(kxtest::ProgramPath("file_child"), args)
                          : kxtest::RunAs(*user, kxtest::ProgramPath("file_child"), args,
                                          {"KESTRIX_PREFIX=" + user_prefix_, "KX_TEST_PREFIX=" + user_prefix_});
      EXPECT_EQ(r.out, c.answer + "\n") << r.err;
      const std::string at = work_ + "/" + c.at;
      ASSERT_TRUE(Exists(at));
      EXPECT_EQ(kxtest::ReadFile(at), c.content);
      EXPECT_EQ(ReadOnly(at), c.read_only);
      if (std::string(c.at) != "ro") {
        EXPECT_FALSE(Exists(path));
      }
    }
  }

  kxtest::TempDir dir_;
  std::string work_;
  std::string user_prefix_;
};

TEST_F(ReadOnlyFile, HoldsForRoot) { RunCases(nullptr); }

// The user owns the file and its directory: the host would let it delete the file (and, after a
// chmod of its own, write it); NT's bit does not.
TEST_F(ReadOnlyFile, HoldsForItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("rof");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  user_prefix_ = dir_.File("prefix");
  ASSERT_EQ(mkdir(user_prefix_.c_str(), 0700), 0);
  kxtest::GiveTo(user, user_prefix_);
  RunCases(&user);
}

// Once the bit is cleared the file is an ordinary one again.
TEST_F(ReadOnlyFile, ClearingTheBitLetsTheDeleteThrough) {
  const std::string path = work_ + "/ro";
  kxtest::WriteFile(path, "data");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(kxtest::Run(kxtest::ProgramPath("file_child"), {"dispose", path}).out, Hex(STATUS_CANNOT_DELETE) + "\n");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(kxtest::Run(kxtest::ProgramPath("file_child"), {"dispose", path}).out, Hex(STATUS_SUCCESS) + "\n");
  EXPECT_FALSE(Exists(path));
}

// The attributes an overwrite or supersede gives the file: an overwrite keeps the file's own bits
// and adds those asked for, a supersede leaves only those asked for, and either must repeat the
// hidden and system bits the file has. A handle that made its file read-only may still write.
TEST(OpenAttributes, OverwriteAddsSupersedeReplaces) {
  constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
  constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
  constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
  constexpr DWORD kSupersede = 0;  // a disposition of NtCreateFile, not of CreateFileA
  struct Case {
    const char* name;
    DWORD before;
    DWORD disposition;  // CreateFileA's, or kSupersede
    DWORD asked;
    DWORD error;
    DWORD after;
  } cases[] = {
      {"CreateAlwaysDropsHidden", kHidden, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, ERROR_ACCESS_DENIED, kHidden},
      {"TruncateDropsSystem", kSystem, TRUNCATE_EXISTING, 0, ERROR_ACCESS_DENIED, kSystem},
      {"CreateAlwaysKeepsHidden", kHidden, CREATE_ALWAYS, kHidden, ERROR_ALREADY_EXISTS, kHidden},
      {"OverwriteAdds", kHidden | kArchive, CREATE_ALWAYS, kHidden | kReadOnly, ERROR_ALREADY_EXISTS,
       kHidden | kArchive | kReadOnly},
      {"OverwriteMakesReadOnly", 0, TRUNCATE_EXISTING, kReadOnly, ERROR_SUCCESS, kReadOnly},
      {"SupersedeReplaces", kHidden | kArchive, kSupersede, kHidden | FILE_ATTRIBUTE_TEMPORARY, ERROR_SUCCESS,
       kHidden | FILE_ATTRIBUTE_TEMPORARY},
      {"SupersedeDropsSystem", kSystem, kSupersede, kArchive, ERROR_ACCESS_DENIED, kSystem},
  };
  kxtest::TempDir dir;
  const std::string probe = dir.File("probe");
  kxtest::WriteFile(probe, "");
  if (!SetFileAttributesA(probe.c_str(), kHidden)) GTEST_SKIP() << "the volume of " << dir.Path() << " keeps no such bits";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    kxtest::WriteFile(path, "data");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.before == 0 ? FILE_ATTRIBUTE_NORMAL : c.before));
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (c.disposition == kSupersede) {
      std::vector<WCHAR> wide;
      for (char ch : "\\??\\Z:" + path) wide.push_back(static_cast<WCHAR>(ch == '/' ? '\\' : ch));
      wide.push_back(0);
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, wide.data());
      OBJECT_ATTRIBUTES object{sizeof object, nullptr, &name, 0, nullptr, nullptr};
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = NtCreateFile(&h, GENERIC_WRITE | SYNCHRONIZE, &object, &io, nullptr, c.asked, kShareAll,
                                           FILE_SUPERSEDE, FILE_NON_DIRECTORY_FILE, nullptr, 0);
      error = RtlNtStatusToDosError(status);
      if (!NT_SUCCESS(status)) h = INVALID_HANDLE_VALUE;
    } else {
      h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, c.disposition, c.asked, nullptr);
      error = GetLastError();
    }
    EXPECT_EQ(error, c.error);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD put = 0;
      EXPECT_TRUE(WriteFile(h, "new", 3, &put, nullptr));
      CloseHandle(h);
      EXPECT_EQ(kxtest::ReadFile(path), "new");
    } else {
      EXPECT_EQ(kxtest::ReadFile(path), "data");
    }
    const DWORD after = GetFileAttributesA(path.c_str());
    EXPECT_EQ(after & ~FILE_ATTRIBUTE_NORMAL, c.after);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
