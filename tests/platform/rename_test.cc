// Renames and moves over open files, as NT has them: a target that is open, read-only or a
// directory is not replaced, a directory with something open below it does not move, a source
// that another process holds without sharing delete does not move, a directory may replace a
// file, and a name moved onto itself stays. Through MoveFileExA and through a handle's
// FileRenameInformation; across processes, and as an unprivileged user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/file_attributes.h"
#include "platform/files/file_io.h"
#include "platform/files/files.h"
#include "platform/files/host_file_locks.h"
#include "platform/files/open_below.h"
#include "platform/kernel/file_mapping.h"
#include "platform/nt/ntdll.h"
#include "platform/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoDeleteShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Another process holding `path` open with the access and share given, until it goes.
std::unique_ptr<kxtest::ChildProcess> Hold(const std::string& path, DWORD access, DWORD share,
                                           const kxtest::TestUser* user = nullptr,
                                           const std::vector<std::string>& env = {}) {
  const std::vector<std::string> args = {"hold", path, std::to_string(access), std::to_string(share)};
  std::unique_ptr<kxtest::ChildProcess> child;
  if (user == nullptr) {
    child = std::make_unique<kxtest::ChildProcess>(kxtest::ProgramPath("file_child"), args);
  } else {
    std::vector<std::string> argv = kxtest::AsUser(*user, kxtest::ProgramPath("file_child"), args, env);
    child = std::make_unique<kxtest::ChildProcess>(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  }
  EXPECT_EQ(child->ReadLine(), "ready");
  return child;
}

// The Win32 code of a rename through a handle of `from` opened for DELETE (0 for success).
DWORD RenameThroughHandle(const std::string& from, const std::string& to, bool replace) {
  HANDLE h = CreateFileA(from.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  std::vector<WCHAR> wide;
  for (char c : "\\??\\Z:" + to) wide.push_back(static_cast<WCHAR>(c == '/' ? '\\' : c));
  std::vector<unsigned char> record(kRenameNameOffset + wide.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(WCHAR));
  std::memcpy(record.data() + kRenameNameOffset, wide.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(h, &io, record.data(), static_cast<ULONG>(record.size()), FileRenameInformation);
  CloseHandle(h);
  return RtlNtStatusToDosError(status);
}

DWORD Move(const std::string& from, const std::string& to, DWORD flags) {
  return MoveFileExA(from.c_str(), to.c_str(), flags) ? ERROR_SUCCESS : GetLastError();
}

// What stands where, and how the target is held, before a rename from "a" to "b" in a fresh
// directory; whether the rename replaces; and the code it gives. A directory "a" holds a file.
struct TargetCase {
  const char* name;
  bool a_is_directory;
  enum { kNone, kFile, kDirectory, kReadOnlyFile } b;
  DWORD b_held;  // access of another process's open of "b" (sharing everything); 0 for none
  bool replace;
  DWORD error;
};

class Targets : public ::testing::TestWithParam<TargetCase> {
 protected:
  // Sets the case up in a fresh directory and returns its paths.
  void Prepare(const TargetCase& c) {
    a_ = dir_.File("a");
    b_ = dir_.File("b");
    if (c.a_is_directory) {
      ASSERT_EQ(mkdir(a_.c_str(), 0755), 0);
      kxtest::WriteFile(a_ + "/inside", "a's");
    } else {
      kxtest::WriteFile(a_, "a");
    }
    if (c.b == TargetCase::kDirectory) {
      ASSERT_EQ(mkdir(b_.c_str(), 0755), 0);
    } else if (c.b != TargetCase::kNone) {
      kxtest::WriteFile(b_, "b");
      if (c.b == TargetCase::kReadOnlyFile) {
        ASSERT_EQ(chmod(b_.c_str(), 0444), 0);
      }
    }
    if (c.b_held != 0) holder_ = Hold(b_, c.b_held, kShareAll);
  }

  // The names as they must be afterwards: moved on success, untouched otherwise.
  void Check(const TargetCase& c, DWORD error) {
    EXPECT_EQ(error, c.error);
    const std::string& at = error == ERROR_SUCCESS && std::string(c.name) != "OntoItself" ? b_ : a_;
    if (c.a_is_directory) {
      EXPECT_EQ(kxtest::ReadFile(at + "/inside"), "a's");
    } else {
      EXPECT_EQ(kxtest::ReadFile(at), "a");
    }
    if (error != ERROR_SUCCESS && c.b != TargetCase::kNone && c.b != TargetCase::kDirectory) {
      EXPECT_EQ(kxtest::ReadFile(b_), "b");
    }
    if (error != ERROR_SUCCESS && c.b == TargetCase::kDirectory) {
      EXPECT_TRUE(IsDirectory(b_));
    }
    const bool moved = error == ERROR_SUCCESS && std::string(c.name) != "OntoItself";
    EXPECT_EQ(Exists(a_), !moved);
    if (holder_) {
      EXPECT_EQ(holder_->Finish(), 0);
    }
  }

  kxtest::TempDir dir_;
  std::string a_, b_;
  std::unique_ptr<kxtest::ChildProcess> holder_;
};

TEST_P(Targets, ByMoveFileEx) {
  const TargetCase& c = GetParam();
  Prepare(c);
  const std::string to = std::string(c.name) == "OntoItself" ? a_ : b_;
  Check(c, Move(a_, to, c.replace ? MOVEFILE_REPLACE_EXISTING : 0));
}

TEST_P(Targets, ThroughAHandle) {
  const TargetCase& c = GetParam();
  Prepare(c);
  const std::string to = std::string(c.name) == "OntoItself" ? a_ : b_;
  Check(c, RenameThroughHandle(a_, to, c.replace));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Targets,
    ::testing::Values(
        TargetCase{"ToANewName", false, TargetCase::kNone, 0, false, ERROR_SUCCESS},
        TargetCase{"OntoItself", false, TargetCase::kNone, 0, false, ERROR_SUCCESS},
        TargetCase{"OverAFileWithoutReplace", false, TargetCase::kFile, 0, false, ERROR_ALREADY_EXISTS},
        TargetCase{"OverAFile", false, TargetCase::kFile, 0, true, ERROR_SUCCESS},
        TargetCase{"OverAnOpenFile", false, TargetCase::kFile, GENERIC_READ, true, ERROR_ACCESS_DENIED},
        TargetCase{"OverAFileOpenForAttributes", false, TargetCase::kFile, FILE_READ_ATTRIBUTES, true,
                   ERROR_ACCESS_DENIED},
        TargetCase{"OverAReadOnlyFile", false, TargetCase::kReadOnlyFile, 0, true, ERROR_ACCESS_DENIED},
        TargetCase{"OverADirectory", false, TargetCase::kDirectory, 0, true, ERROR_ACCESS_DENIED},
        TargetCase{"DirectoryOverAFile", true, TargetCase::kFile, 0, true, ERROR_SUCCESS},
        TargetCase{"DirectoryOverAFileWithoutReplace", true, TargetCase::kFile, 0, false, ERROR_ALREADY_EXISTS},
        TargetCase{"DirectoryOverAnOpenFile", true, TargetCase::kFile, GENERIC_READ, true, ERROR_ACCESS_DENIED},
        TargetCase{"DirectoryOverADirectory", true, TargetCase::kDirectory, 0, true, ERROR_ACCESS_DENIED}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// Another process holds the source; a move here goes through only when that open shares delete
// or uses neither data nor DELETE.
struct SourceCase {
  const char* name;
  DWORD access, share;
  DWORD error;
};

std::vector<SourceCase> SourceCases() {
  return {
      {"ReaderSharingDelete", GENERIC_READ, kShareAll, ERROR_SUCCESS},
      {"ReaderNotSharingDelete", GENERIC_READ, kNoDeleteShare, ERROR_SHARING_VIOLATION},
      {"WriterNotSharingDelete", GENERIC_WRITE, kNoDeleteShare, ERROR_SHARING_VIOLATION},
      {"DeleterNotSharingDelete", DELETE, kNoDeleteShare, ERROR_SHARING_VIOLATION},
      {"AttributesOnlySharingNothing", FILE_READ_ATTRIBUTES, 0, ERROR_SUCCESS},
  };
}

// Runs every source case; the holder and the move run as `user` (with `env`) when given.
void RunSourceCases(const std::string& dir, const kxtest::TestUser* user, const std::vector<std::string>& env) {
  for (const SourceCase& c : SourceCases()) {
    SCOPED_TRACE(c.name);
    const std::string from = dir + "/src", to = dir + "/dst";
    std::remove(to.c_str());
    kxtest::WriteFile(from, "data");
    if (user != nullptr) kxtest::GiveTo(*user, from);
    std::unique_ptr<kxtest::ChildProcess> holder = Hold(from, c.access, c.share, user, env);
    DWORD error;
    if (user == nullptr) {
      error = Move(from, to, 0);
    } else {
      const kxtest::RunResult r =
          kxtest::RunAs(*user, kxtest::ProgramPath("file_child"), {"move", from, to, "0"}, env);
      error = static_cast<DWORD>(std::stoul(r.out));
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(holder->Finish(), 0);
    EXPECT_EQ(kxtest::ReadFile(error == ERROR_SUCCESS ? to : from), "data");
    EXPECT_EQ(Exists(from), error != ERROR_SUCCESS);
    std::remove(from.c_str());
  }
}

TEST(Sources, HeldByAnotherProcess) {
  kxtest::TempDir dir;
  RunSourceCases(dir.Path(), nullptr, {});
}

// The user owns the directory and the file: the host would let it rename the file whoever holds
// it; the share mode of the user's own other process does not.
TEST(Sources, HeldByAnotherProcessOfAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("rnm");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string work = dir.File("work"), prefix = dir.File("prefix");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
  kxtest::GiveTo(user, work);
  kxtest::GiveTo(user, prefix);
  // Both of the user's processes in one prefix of the user's own (as a test's children share one).
  RunSourceCases(work, &user, {"KESTRIX_PREFIX=" + prefix, "KX_TEST_PREFIX=" + prefix});
}

// A mapped source: what refuses the move is the share mode of the handle the mapping was made
// from, while that handle is open; a mapping or a view left alone, as on NT, does not (a mapped
// file may be renamed), and its bytes stay those of the file under its new name.
TEST(Sources, AMappedSourceMovesAsTheHandleItWasMadeFromAllows) {
  struct Case {
    const char* name;
    DWORD share;               // of the handle the mapping is made from
    bool close_file;           // that handle is closed before the move
    bool close_mapping;        // the mapping's handle too (its view stays)
    DWORD error;
  } cases[] = {
      {"TheHandleDoesNotShareDelete", FILE_SHARE_READ, false, false, ERROR_SHARING_VIOLATION},
      {"TheHandleSharesDelete", kShareAll, false, false, ERROR_SUCCESS},
      {"OnlyTheMappingIsLeft", FILE_SHARE_READ, true, false, ERROR_SUCCESS},
      {"OnlyAViewIsLeft", FILE_SHARE_READ, true, true, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TempDir dir;
    const std::string from = dir.File("src"), to = dir.File("dst");
    kxtest::WriteFile(from, "data");
    HANDLE h = CreateFileA(from.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    if (c.close_file) CloseHandle(h);
    if (c.close_mapping) CloseHandle(mapping);
    EXPECT_EQ(Move(from, to, 0), c.error);
    EXPECT_EQ(Exists(from), c.error != ERROR_SUCCESS);
    EXPECT_EQ(kxtest::ReadFile(c.error == ERROR_SUCCESS ? to : from), "data");
    EXPECT_EQ(std::string(view, 4), "data");
    EXPECT_TRUE(UnmapViewOfFile(view));
    if (!c.close_mapping) CloseHandle(mapping);
    if (!c.close_file) CloseHandle(h);
    // Once nothing holds it, a refused move goes through.
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(Move(from, to, 0), ERROR_SUCCESS);
    }
    EXPECT_EQ(kxtest::ReadFile(to), "data");
  }
}

// A directory with something open below it, at any depth and by any process, stays where it is.
TEST(Directories, AnOpenFileBelowKeepsADirectoryInPlace) {
  struct Case {
    const char* name;
    const char* held;  // below "tree", or null
    DWORD access;
    DWORD error;
  } cases[] = {
      {"NothingOpen", nullptr, 0, ERROR_SUCCESS},
      {"AFileOpen", "f", GENERIC_READ, ERROR_ACCESS_DENIED},
      {"AFileDeepBelowOpen", "sub/deeper/g", GENERIC_READ, ERROR_ACCESS_DENIED},
      {"AFileOpenForAttributes", "f", FILE_READ_ATTRIBUTES, ERROR_ACCESS_DENIED},
      {"ADirectoryOpen", "sub", GENERIC_READ, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TempDir dir;
    const std::string tree = dir.File("tree"), moved = dir.File("moved");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
    kxtest::WriteFile(tree + "/f", "f");
    kxtest::WriteFile(tree + "/sub/deeper/g", "g");
    std::unique_ptr<kxtest::ChildProcess> holder;
    if (c.held != nullptr) holder = Hold(tree + "/" + c.held, c.access, kShareAll);
    EXPECT_EQ(Move(tree, moved, 0), c.error);
    EXPECT_EQ(RenameThroughHandle(tree, moved, false), c.error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : c.error);
    if (holder) {
      EXPECT_EQ(holder->Finish(), 0);
    }
    const std::string& at = c.error == ERROR_SUCCESS ? moved : tree;
    EXPECT_EQ(kxtest::ReadFile(at + "/sub/deeper/g"), "g");
    EXPECT_EQ(Exists(tree), c.error != ERROR_SUCCESS);
  }
}

// How deep a tree is says nothing of whether something in it is open: a directory whose tree is
// deep moves while nothing below is open (with another file of the prefix open elsewhere, so the
// tree is looked through), also when another user made the tree in a subdirectory of their own,
// and stays while a file at the bottom is open.
TEST(Directories, ADeepTreeKeepsADirectoryInPlaceOnlyWhileSomethingInItIsOpen) {
  struct Case {
    const char* name;
    int depth;
    bool by_a_user;  // the tree is made by a user in a subdirectory it owns
    bool held;       // a file at the bottom is open in another process
    DWORD error;
  } cases[] = {
      {"DeepNothingOpen", 300, false, false, ERROR_SUCCESS},
      {"DeeperNothingOpen", 1500, false, false, ERROR_SUCCESS},
      {"DeepAFileAtTheBottomOpen", 300, false, true, ERROR_ACCESS_DENIED},
      {"AUsersDeepTree", 300, true, false, ERROR_SUCCESS},
  };
  std::unique_ptr<kxtest::TestUser> user;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_a_user && geteuid() != 0) continue;  // making the user needs root
    if (c.by_a_user && !user) {
      user = std::make_unique<kxtest::TestUser>("deep");
      ASSERT_TRUE(user->Ok()) << user->Error();
    }
    kxtest::TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string tree = dir.File("tree"), moved = dir.File("moved");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    std::string bottom = tree + "/sub";
    ASSERT_EQ(mkdir(bottom.c_str(), 0755), 0);
    for (int level = 0; level < c.depth; ++level) bottom += "/d";
    if (c.by_a_user) {
      kxtest::GiveTo(*user, tree + "/sub");
      const kxtest::RunResult made = kxtest::RunAs(*user, "/bin/mkdir", {"-p", bottom});
      ASSERT_EQ(made.status, 0) << made.err;
    } else {
      const kxtest::RunResult made = kxtest::Run("/bin/mkdir", {"-p", bottom});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    kxtest::WriteFile(bottom + "/f", "f");
    const std::string elsewhere = dir.File("elsewhere");
    kxtest::WriteFile(elsewhere, "e");
    std::unique_ptr<kxtest::ChildProcess> other = Hold(elsewhere, GENERIC_READ, kShareAll);
    std::unique_ptr<kxtest::ChildProcess> holder;
    if (c.held) holder = Hold(bottom + "/f", GENERIC_READ, kShareAll);
    EXPECT_EQ(Move(tree, moved, 0), c.error);
    if (holder) {
      EXPECT_EQ(holder->Finish(), 0);
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_EQ(Exists(tree), c.error != ERROR_SUCCESS);
    EXPECT_EQ(Exists(moved), c.error == ERROR_SUCCESS);
  }
}

// The question whether anything below a directory is open is asked of a tree that its users may
// be moving about: a move made while the tree is read neither hides an open file from it nor
// keeps the tree held once the moves stop. tree/x/y/f is held open by another process (an open
// file elsewhere makes the tree be read even when nothing in it is open); `move` runs after the
// given listings of the walk.
TEST(Directories, MovesDuringTheQuestionNeitherHideAnOpenFileNorHoldTheTreeForGood) {
  struct Case {
    const char* name;
    bool held;                 // tree/x/y/f is open
    const char* from;          // moved after the first listing (the top's), below tree
    const char* to;
    bool every_listing;        // moved back and forth after every listing instead
    bool open_below;
  } cases[] = {
      // The open file's directory goes into the top, read already, before x is read.
      {"AnOpenFileMovedIntoADirectoryAlreadyRead", true, "x/y", "y", false, true},
      {"AnOpenFileMovedDeeperIntoADirectoryAlreadyRead", true, "x/y", "z/y", false, true},
      // The directory the walk goes into next leaves the tree with the open file in it.
      {"TheOpenFileLeavesTheTree", true, "x", "../outside", false, false},
      {"AnEmptyDirectoryMovedOnce", false, "x/y", "y", false, false},
      {"MovedAtEveryListing", false, "z", "w", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TempDir dir;
    const std::string tree = dir.File("tree");
    for (const char* sub : {"", "/x", "/x/y", "/z"}) ASSERT_EQ(mkdir((tree + sub).c_str(), 0755), 0);
    kxtest::WriteFile(tree + "/x/y/f", "f");
    kxtest::WriteFile(dir.File("elsewhere"), "e");
    std::unique_ptr<kxtest::ChildProcess> other = Hold(dir.File("elsewhere"), GENERIC_READ, kShareAll);
    std::unique_ptr<kxtest::ChildProcess> holder;
    if (c.held) holder = Hold(tree + "/x/y/f", GENERIC_READ, kShareAll);
    const std::unique_ptr<host_locks::OpenSet> opens = host_locks::OpenSet::Take();
    ASSERT_NE(opens, nullptr);
    const int top = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(top, 0);
    int listings = 0;
    std::string from = tree + "/" + c.from, to = tree + "/" + c.to;
    auto move = [&] {
      if (++listings > 1 && !c.every_listing) return;
      ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
      if (c.every_listing) std::swap(from, to);
    };
    EXPECT_EQ(OpenBelow(top, *opens, move), c.open_below);
    // Once the moves stop, the answer is the tree's as it then stands.
    EXPECT_EQ(OpenBelow(top, *opens), c.held && std::string(c.to) != "../outside");
    close(top);
    if (holder) {
      EXPECT_EQ(holder->Finish(), 0);
    }
    EXPECT_EQ(other->Finish(), 0);
  }
}

}  // namespace
