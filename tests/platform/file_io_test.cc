// CreateFileA and the calls on file handles: dispositions, I/O and the file pointer, share
// modes and byte-range locks between processes, deletes while others hold the file, the
// compression control codes, file information and views of an open file.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/device_io_control.h"
#include "platform/files/dos_devices.h"
#include "platform/files/file_io.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_object.h"
#include "platform/files/files.h"
#include "platform/kernel/file_mapping.h"
#include "platform/kernel/system_info.h"
#include "platform/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// An open with all three bits denies nothing to others, so when one is refused for sharing, the
// cause is what the earlier open denies.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Child() { return kxtest::ProgramPath("file_child"); }

// lstat answers for the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A handle closed at the end of the scope.
class Handle {
 public:
  // Takes over the handle, failed or not. The constructor makes no call, so GetLastError right
  // after it still tells how the open went.
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  // A copy would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Both failure values are covered: CreateFileA returns INVALID_HANDLE_VALUE, other calls return
  // null.
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Close() {
    if (ok()) CloseHandle(h_);
    // Forgetting the handle keeps the destructor from closing it again and makes a second Close
    // harmless.
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// The defaults open an existing file with no flags, so directories need FILE_FLAG_BACKUP_SEMANTICS
// passed by the caller.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
            DWORD flags = 0) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Reads from the current file pointer, not from the start, and leaves the pointer at the end. A
// failed read ends the loop just as the end of the file does, so an error shows up as missing
// content.
std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

struct DispositionCase {
  DWORD disposition;
  bool exists;
  bool opens;
  // Checked after successes as well: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file but
  // report ERROR_ALREADY_EXISTS.
  DWORD error;           // last error after the call
  const char* content;   // of the file afterwards; null when it does not exist
};

class Disposition : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(Disposition, CreatesOpensOrTruncatesAsAsked) {
  const DispositionCase& c = GetParam();
  kxtest::TempDir dir;
  const std::string path = dir.File("f");
  if (c.exists) kxtest::WriteFile(path, "old");
  Handle h(Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
  EXPECT_EQ(h.ok(), c.opens);
  // Read before Close, which could replace the code left by the open.
  EXPECT_EQ(GetLastError(), c.error);
  h.Close();
  if (c.content == nullptr) {
    EXPECT_FALSE(Exists(path));
  } else {
    EXPECT_EQ(kxtest::ReadFile(path), c.content);
  }
}

// The content tells the dispositions apart where the result alone does not. With "old" in place,
// CREATE_ALWAYS and OPEN_ALWAYS both open and give the same code, but the first leaves "" and the
// second "old". Disposition 0 is no disposition: it is refused and creates nothing.
INSTANTIATE_TEST_SUITE_P(
    AllFive, Disposition,
    ::testing::Values(DispositionCase{CREATE_NEW, false, true, ERROR_SUCCESS, ""},
                      DispositionCase{CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
                      DispositionCase{CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
                      DispositionCase{CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
                      DispositionCase{OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                      DispositionCase{OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
                      DispositionCase{OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
                      DispositionCase{OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
                      DispositionCase{TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                      DispositionCase{TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
                      DispositionCase{0, false, false, ERROR_INVALID_PARAMETER, nullptr}));

// TRUNCATE_EXISTING asks for the GENERIC_WRITE bit: without it nothing is opened or cut.
TEST(CreateFile, TruncatingTakesGenericWrite) {
  // FILE_GENERIC_WRITE holds the specific rights that GENERIC_WRITE stands for, FILE_WRITE_DATA
  // among them, yet it is refused: the generic bit itself is looked for, not the right to write.
  struct Case {
    DWORD access;
    DWORD error;
    const char* content;
  } cases[] = {
      {0, ERROR_INVALID_PARAMETER, "old"},
      {GENERIC_READ, ERROR_INVALID_PARAMETER, "old"},
      {FILE_WRITE_DATA, ERROR_INVALID_PARAMETER, "old"},
      {FILE_GENERIC_WRITE, ERROR_INVALID_PARAMETER, "old"},
      {GENERIC_WRITE, ERROR_SUCCESS, ""},
      {GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    kxtest::TempDir dir;
    const std::string path = dir.File("f");
    kxtest::WriteFile(path, "old");
    Handle h(Open(path, c.access, kShareAll, TRUNCATE_EXISTING));
    // A success is turned into ERROR_SUCCESS here, so one column serves for both outcomes.
    EXPECT_EQ(h.ok() ? ERROR_SUCCESS : GetLastError(), c.error) << std::hex << c.access;
    h.Close();
    EXPECT_EQ(kxtest::ReadFile(path), c.content) << std::hex << c.access;
  }
}

// A directory opened as a file: every disposition is refused, TRUNCATE_EXISTING first for its
// missing right, and the directory stays.
TEST(CreateFile, ADirectoryWithoutBackupSemanticsIsRefused) {
  struct Case {
    DWORD disposition;
    DWORD access;
    DWORD error;
  } cases[] = {
      {TRUNCATE_EXISTING, GENERIC_READ, ERROR_INVALID_PARAMETER},
      {TRUNCATE_EXISTING, GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {CREATE_NEW, GENERIC_READ, ERROR_ACCESS_DENIED},
      {CREATE_NEW, GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {CREATE_ALWAYS, GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {OPEN_EXISTING, GENERIC_READ, ERROR_ACCESS_DENIED},
      {OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
  };
  kxtest::TempDir dir;
  const std::string sub = dir.File("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // A file inside shows afterwards that no creating or truncating disposition replaced or emptied
  // the directory.
  kxtest::WriteFile(dir.File("sub/inside"), "kept");
  // The first row differs from the second only in its access. Without GENERIC_WRITE the parameters
  // are already wrong, which is reported before it matters that the name is a directory.
  for (const Case& c : cases) {
    Handle h(Open(sub, c.access, kShareAll, c.disposition));
    EXPECT_FALSE(h.ok()) << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << std::hex << c.access;
  }
  EXPECT_EQ(kxtest::ReadFile(dir.File("sub/inside")), "kept");
}

TEST(CreateFile, DirectoriesNeedBackupSemanticsAndMissingParentsArePaths) {
  kxtest::TempDir dir;
  Handle plain(Open(dir.Path(), GENERIC_READ, kShareAll));
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Handle backup(Open(dir.Path(), GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  ASSERT_TRUE(backup.ok());
  EXPECT_TRUE(GetFileObject(backup.get())->IsDirectory());
  char buf[4];
  DWORD got = 0;
  // Backup semantics give a handle on the directory but no bytes to read. The code is
  // ERROR_INVALID_FUNCTION, not the access error, since the handle does have GENERIC_READ.
  EXPECT_FALSE(ReadFile(backup.get(), buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  // Here the parent "no" is missing, so the path is what cannot be found; a missing last part
  // alone gives ERROR_FILE_NOT_FOUND. CREATE_NEW makes the file only, not the directories above
  // it.
  Handle missing(Open(dir.File("no/such"), GENERIC_READ, kShareAll, CREATE_NEW));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(CreateFile, ReadOnlyAttributeMakesAReadOnlyFile) {
  kxtest::TempDir dir;
  Handle h(Open(dir.File("ro"), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(h.ok());
  struct stat st;
  ASSERT_EQ(stat(dir.File("ro").c_str(), &st), 0);
  // The attribute is kept as the absence of all three host write bits, for owner, group and
  // others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(h.get(), "x", 1, &put, nullptr));  // the creating handle may still write
}

// What CreateFileA refuses as a name, and what it takes: wildcards and a prefix alone are
// invalid names (and create nothing), a trailing backslash opens or creates only a directory,
// and "\\?\" before a full path is that path.
TEST(CreateFile, NamesAsNtReadsThem) {
  kxtest::TempDir dir;
  // Drive w: is pointed at the temporary directory, so names in drive form can be tried on files
  // the test made and can list afterwards.
  ASSERT_TRUE(DefineDosDeviceA(0, "w:", dir.Path().c_str()));
  kxtest::WriteFile(dir.File("file"), "data");
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0755), 0);
  struct Case {
    std::string name;
    DWORD disposition;
    DWORD flags;
    DWORD error;  // 0: opens
  };
  // A trailing backslash is judged by what is there: "file\" is a file, so the name is invalid;
  // "missing\" is simply not found; "dir\" opens. Creating through "new\" is refused even with
  // backup semantics, as CreateFileA makes no directories. The two bare prefixes name nothing
  // behind them, and the UNC name is read as a network path rather than a file.
  std::vector<Case> cases = {
      {"w:\\wild?.*", CREATE_ALWAYS, 0, ERROR_INVALID_NAME},
      {"\\\\?\\", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_INVALID_NAME},
      {"\\??\\", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_INVALID_NAME},
      {"\\\\?\\w:\\file", OPEN_EXISTING, 0, 0},
      {"\\??\\w:\\file", OPEN_EXISTING, 0, 0},
      {"\\\\?\\UNC\\server\\share\\f", OPEN_EXISTING, 0, ERROR_BAD_NETPATH},
      {"w:\\file\\", OPEN_EXISTING, 0, ERROR_INVALID_NAME},
      {"w:\\file\\", OPEN_ALWAYS, 0, ERROR_INVALID_NAME},
      {"w:\\new\\", CREATE_NEW, 0, ERROR_INVALID_NAME},
      {"w:\\new\\", OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, ERROR_INVALID_NAME},
      {"w:\\missing\\", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {"w:\\dir\\", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0},
      {dir.File("file") + "/", OPEN_EXISTING, 0, ERROR_INVALID_NAME},
      {"w:\\", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0},
  };
  // OPEN_ALWAYS would create the file if a wildcard were let through, and the listing below would
  // then show it.
  for (char wildcard : std::string("*?<>\"|")) {
    cases.push_back({std::string("w:\\a") + wildcard + "b", OPEN_ALWAYS, 0, ERROR_INVALID_NAME});
  }
  for (const Case& c : cases) {
    // A code that none of the cases expects, so a call that failed without setting the last error
    // cannot pass on an old value.
    SetLastError(0xdead);
    Handle h(CreateFileA(c.name.c_str(), GENERIC_READ, kShareAll, nullptr, c.disposition, c.flags, nullptr));
    EXPECT_EQ(h.ok() ? 0u : GetLastError(), c.error) << c.name;
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
  // The iterator gives entries in no fixed order, so they are sorted before the comparison. Only
  // the two entries made at the start may remain.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dir", "file"}));
  // The target of a move is held to the same naming rule, and the refused move leaves the source
  // where it was.
  EXPECT_FALSE(MoveFileExA(dir.File("file").c_str(), dir.File("a*b").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(kxtest::ReadFile(dir.File("file")), "data");
}

TEST(FileIo, ReadWriteAndTheFilePointer) {
  kxtest::TempDir dir;
  Handle h(Open(dir.File("f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(h.ok());
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h.get(), "0123456789", 10, &put, nullptr));
  EXPECT_EQ(put, 10u);
  // After ten bytes the pointer is at 10; four back is 6, and the read from there gives the last
  // four digits.
  EXPECT_EQ(SetFilePointer(h.get(), -4, nullptr, FILE_CURRENT), 6u);
  EXPECT_EQ(ReadAll(h.get()), "6789");
  // Preset to a value other than the expected 0, so the check below proves that the call wrote the
  // count.
  DWORD got = 7;
  char buf[4];
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &got, nullptr));  // at the end: success, 0 bytes
  EXPECT_EQ(got, 0u);

  OVERLAPPED at{};
  // Three bytes from offset 2 are "234". The handle is a synchronous one, so the read leaves the
  // pointer at 2 + 3 = 5 rather than at the earlier 10.
  at.Offset = 2;
  ASSERT_TRUE(ReadFile(h.get(), buf, 3, &got, &at));
  EXPECT_EQ(std::string(buf, got), "234");
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 5u);  // the offset moves the pointer

  // Before the start: refused, the pointer stays.
  EXPECT_EQ(SetFilePointer(h.get(), -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // From 5, six back would be -1.
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 5u);

  // 64 bits through the high part: 5 GiB + 3, then the end of the file there.
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h.get(), 0x40000003, &high, FILE_BEGIN), 0x40000003u);
  // A low half of 0xFFFFFFFF would look like INVALID_SET_FILE_POINTER, so a caller using the high
  // part has to ask the last error; success must therefore set it to 0.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 1);
  // Cuts or extends the file to the pointer. Here it grows from 10 bytes to 5 GiB + 3 without
  // anything being written.
  ASSERT_TRUE(SetEndOfFile(h.get()));
  DWORD size_high = 0;
  EXPECT_EQ(GetFileSize(h.get(), &size_high), 0x40000003u);
  EXPECT_EQ(size_high, 1u);
  // Without the high part a position past 4 GiB cannot be told.
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  // The low half would be 0x40000003 and the 1 above it would be lost, so the call fails instead
  // of returning a wrong position.
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);

  // The pointer is moved back first, because SetEndOfFile takes the new length from it.
  EXPECT_EQ(SetFilePointer(h.get(), 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h.get()));
  EXPECT_EQ(GetFileSize(h.get(), &size_high), 4u);
  EXPECT_EQ(size_high, 0u);
}

TEST(FileIo, TheHandlesAccessDecides) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("f"), "abc");
  Handle reader(Open(dir.File("f"), GENERIC_READ, kShareAll));
  Handle writer(Open(dir.File("f"), GENERIC_WRITE, kShareAll));
  Handle attributes(Open(dir.File("f"), FILE_READ_ATTRIBUTES, kShareAll));
  // All three handles are on one file at once, so each refusal below comes from the handle's own
  // rights and not from the file or from sharing.
  ASSERT_TRUE(reader.ok() && writer.ok() && attributes.ok());
  char buf[3];
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer.get(), buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(attributes.get(), buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The size is metadata, so a handle opened only for attributes can ask for it though it may not
  // read data.
  EXPECT_EQ(GetFileSize(attributes.get(), nullptr), 3u);
  // A value that is no handle gives a code of its own, distinct from a real handle that lacks the
  // right.
  EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Sharing is checked both ways: the second open's access against the first's share bits, and the
// first's access against the second's. Each row sets both pairs, and the code is that of the
// second open.
struct ShareCase {
  const char* name;
  DWORD first_access, first_share, second_access, second_share;
  DWORD error;  // of the second open
};

class ShareModes : public ::testing::TestWithParam<ShareCase> {};

// The first open is held by another process; the second is made here.
TEST_P(ShareModes, SecondOpenAgainstAnotherProcesssOpen) {
  const ShareCase& c = GetParam();
  kxtest::TempDir dir;
  const std::string path = dir.File("shared");
  kxtest::WriteFile(path, "data");
  kxtest::ChildProcess holder(Child(), {"hold", path, std::to_string(c.first_access),
                                        std::to_string(c.first_share)});
  // The child prints this line only once its open has succeeded. Without the wait, the open below
  // could come first and meet no rival.
  ASSERT_EQ(holder.ReadLine(), "ready");
  Handle second(Open(path, c.second_access, c.second_share));
  EXPECT_EQ(second.ok() ? ERROR_SUCCESS : GetLastError(), c.error);
  second.Close();
  // The child keeps its handle until its input ends, and leaves with 0 only if its open worked.
  EXPECT_EQ(holder.Finish(), 0);
}

// In WriterAgainstReadShare the first open does not share writing, which the second asks for. In
// ReaderDenyingAWriter the first shares everything needed, but the second does not share the
// writing that the first already does. Opens for attributes or READ_CONTROL alone stand outside
// sharing in both directions: they are admitted beside an open that shares nothing, and their own
// share of 0 denies nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareModes,
    ::testing::Values(
        ShareCase{"ReadersSharingRead", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, 0},
        ShareCase{"WriterAgainstReadShare", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
        ShareCase{"ReaderDenyingAWriter", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
                  FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        ShareCase{"ExclusiveAgainstExclusive", GENERIC_READ, 0, GENERIC_READ, kShareAll,
                  ERROR_SHARING_VIOLATION},
        ShareCase{"AttributesIgnoreSharing", GENERIC_READ | GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES, 0, 0},
        ShareCase{"ReadControlIgnoresSharing", GENERIC_READ | GENERIC_WRITE, 0,
                  READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, 0},
        ShareCase{"AnAttributesOpenDeniesNothing", FILE_READ_ATTRIBUTES | READ_CONTROL, 0,
                  GENERIC_READ | GENERIC_WRITE | DELETE, 0, 0},
        ShareCase{"DeleteWithoutDeleteShare", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE,
                  kShareAll, ERROR_SHARING_VIOLATION},
        ShareCase{"DeleteShared", GENERIC_READ, kShareAll, DELETE, kShareAll, 0},
        ShareCase{"DeleterDenyingAReader", DELETE, FILE_SHARE_READ, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
        ShareCase{"ReadWriteAllShared", GENERIC_READ | GENERIC_WRITE, kShareAll,
                  GENERIC_READ | GENERIC_WRITE, kShareAll, 0},
        ShareCase{"WriteShareOnlyWithReader", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, kShareAll,
                  ERROR_SHARING_VIOLATION}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// Sharing counts opens, not processes, so a handle with share 0 shuts out its own process as well
// until it is closed.
TEST(ShareModes, TwoHandlesOfOneProcessAreTwoOpens) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("f"), "x");
  Handle first(Open(dir.File("f"), GENERIC_READ, 0));
  ASSERT_TRUE(first.ok());
  Handle second(Open(dir.File("f"), GENERIC_READ, kShareAll));
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  first.Close();
  Handle third(Open(dir.File("f"), GENERIC_READ, kShareAll));
  EXPECT_TRUE(third.ok());
}

// Other programs' locks on the file are theirs: a reader holding a shared flock(2) stops no
// open, write, lock or close here (each of these used to wait for it).
TEST(ShareModes, AnotherProgramsFlockStopsNothing) {
  kxtest::TempDir dir;
  const std::string path = dir.File("f");
  kxtest::WriteFile(path, "data");
  // flock keeps the shared lock while the shell runs, and cat keeps the shell alive until its
  // input ends. The echo comes after the lock is taken, so "ready" means it is held.
  kxtest::ChildProcess holder("/usr/bin/flock", {"-s", path, "/bin/sh", "-c", "echo ready; cat"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  Handle h(Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll));
  ASSERT_TRUE(h.ok()) << GetLastError();
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h.get(), "more", 4, &n, nullptr));
  OVERLAPPED at{};
  // An exclusive byte-range lock over the four data bytes is granted although the other program's
  // flock covers the whole file: the two kinds of lock do not meet.
  EXPECT_TRUE(LockFileEx(h.get(), LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0, 4, 0, &at));
  EXPECT_TRUE(UnlockFileEx(h.get(), 0, 4, 0, &at));
  h.Close();
  EXPECT_EQ(holder.Finish(), 0);
}

// Locks another program holds on the file, beyond its data where the share records once were,
// take no part in sharing: opens that conflict with no open of the layer all succeed.
TEST(ShareModes, LocksOfOtherProgramsBeyondTheDataRefuseNoOpen) {
  kxtest::TempDir dir;
  const std::string path = dir.File("f");
  kxtest::WriteFile(path, "data");
  // Opened before the foreign lock is taken, so the next open has both an earlier open of the
  // layer and the other program's lock to pass.
  Handle before(Open(path, GENERIC_READ, kShareAll));
  ASSERT_TRUE(before.ok());
  // The lock is shared and starts at 2^62; a length of 0 means it runs on without an end.
  const std::string script = "import fcntl, sys\nf = open(sys.argv[1], 'rb')\n"
                             "fcntl.lockf(f, fcntl.LOCK_SH, 0, 1 << 62)\n"
                             "print('ready', flush=True)\nsys.stdin.read()\n";
  kxtest::ChildProcess holder("/usr/bin/python3", {"-c", script, path});
  ASSERT_EQ(holder.ReadLine(), "ready");
  // It denies writing and deleting, which the earlier open does not do, and its own reading and
  // writing are shared by that open, so nothing in the layer stands against it.
  Handle during(Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
  EXPECT_TRUE(during.ok()) << GetLastError();
  during.Close();
  before.Close();
  // Share 0 conflicts with any other data open, so success here shows that the two closed handles
  // left no trace and that the foreign lock is not taken for an open.
  Handle alone(Open(path, GENERIC_READ | GENERIC_WRITE, 0));
  EXPECT_TRUE(alone.ok()) << GetLastError();
  EXPECT_EQ(holder.Finish(), 0);
}

// Opening a FIFO never waits for its other end: for its attributes it is not opened for data
// at all, for reading it opens at once with no writer.
TEST(SpecialFiles, AFifoOpensWithoutWaiting) {
  kxtest::TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Handle attributes(Open(fifo, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll));
  EXPECT_TRUE(attributes.ok()) << GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  // The attributes handle has no data open behind it but must still answer questions about the
  // file.
  EXPECT_TRUE(GetFileInformationByHandle(attributes.get(), &info));
  // A plain host open for reading would block until a writer came; a hang here means the open is
  // waiting.
  Handle reader(Open(fifo, GENERIC_READ, kShareAll));
  EXPECT_TRUE(reader.ok()) << GetLastError();
}

// Changing metadata by name, or through an open that asks not to follow a link, never reaches
// the file a final symbolic link names; a plain open still follows it.
TEST(SpecialFiles, ALinkIsNotFollowedWhereAskedOrByName) {
  kxtest::TempDir dir;
  const std::string target = dir.File("target");
  const std::string link = dir.File("link");
  kxtest::WriteFile(target, "x");
  // A known mode with the owner's write bit set: if the read-only attribute went through the link,
  // that bit would be gone below.
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(SetFileAttributesA(link.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One access asks for data and one only for metadata, so neither way of opening gets past the
  // refusal to follow.
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{FILE_WRITE_ATTRIBUTES | WRITE_DAC}}) {
    Handle refused(Open(link, access, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    EXPECT_FALSE(refused.ok()) << access;
    EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME) << access;
  }
  Handle followed(Open(link, GENERIC_READ, kShareAll));
  EXPECT_TRUE(followed.ok());
  // Setting the attribute works by the file's own name, which shows that the refusal above was
  // about the link and not about the file.
  EXPECT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
}

TEST(ShareModes, AKilledHolderGivesUpItsOpenAtOnce) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("f"), "x");
  // Share 0 in the child denies every data open here while it lives.
  kxtest::ChildProcess holder(Child(), {"hold", dir.File("f"), std::to_string(GENERIC_READ), "0"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  Handle refused(Open(dir.File("f"), GENERIC_READ, kShareAll));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The exit status of a process ended by a signal is given as 128 plus the signal number. SIGKILL
  // leaves the child no chance to clean up, so its share record must end with the process itself.
  EXPECT_EQ(holder.Kill(SIGKILL), 128 + SIGKILL);
  Handle admitted(Open(dir.File("f"), GENERIC_READ, kShareAll));
  EXPECT_TRUE(admitted.ok());
}

TEST(Locks, AnotherProcesssLockStopsReadsUntilItDies) {
  kxtest::TempDir dir;
  const std::string path = dir.File("locked");
  kxtest::WriteFile(path, std::string(300, 'x'));
  // The child locks bytes 0 to 99 of 300 exclusively and reports "ready" only when it has both the
  // open and the lock.
  kxtest::ChildProcess holder(Child(), {"hold", path, std::to_string(GENERIC_READ | GENERIC_WRITE),
                                        std::to_string(kShareAll), "0", "100"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  Handle h(Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll));
  ASSERT_TRUE(h.ok());
  char buf[16];
  DWORD n = 0;
  OVERLAPPED inside{}, outside{};
  // Sixteen bytes from 90 reach to 105 and so cross the locked end at 99; touching a few locked
  // bytes is enough to refuse the whole read.
  inside.Offset = 90;
  // The first byte past the lock, so the read from here is allowed: a range ends just before
  // offset + length.
  outside.Offset = 100;
  EXPECT_FALSE(ReadFile(h.get(), buf, sizeof buf, &n, &inside));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, &outside));
  EXPECT_FALSE(WriteFile(h.get(), "y", 1, &n, &inside));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // Even a shared lock is refused, since the child's lock is exclusive. Without
  // LOCKFILE_FAIL_IMMEDIATELY the call would wait instead.
  EXPECT_FALSE(LockFileEx(h.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(LockFileEx(h.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &outside));

  // A third process is stopped the same way.
  kxtest::RunResult other = kxtest::Run(Child(), {"read", path, "50", "10"});
  // The child prints the last error of its read; 33 is ERROR_LOCK_VIOLATION. Bytes 50 to 59 lie
  // inside the first child's lock.
  EXPECT_EQ(other.out, "33\n");

  EXPECT_EQ(holder.Kill(SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, &inside));
  // Bytes 90 to 99 can be locked exclusively now; the lock this handle already has begins at 100,
  // so the two only touch.
  EXPECT_TRUE(LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &inside));
}

TEST(Locks, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  kxtest::TempDir dir;
  const std::string path = dir.File("contended");
  kxtest::WriteFile(path, std::string(64, 'x'));
  kxtest::ChildProcess holder(Child(), {"hold", path, std::to_string(GENERIC_READ | GENERIC_WRITE),
                                        std::to_string(kShareAll), "0", "64"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  Handle h(Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll));
  ASSERT_TRUE(h.ok());
  // Neither TRUE nor FALSE, so a thread that never stored its result would be noticed.
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    OVERLAPPED at{};
    at.Offset = 10;
    // No LOCKFILE_FAIL_IMMEDIATELY, so the call blocks while the child holds bytes 0 to 63.
    // Whether the thread gets here before or after the child lets go, the lock must be granted.
    result = LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 4, 0, &at);
  });
  EXPECT_EQ(holder.Finish(), 0);  // the holder's lock goes with its handle
  waiter.join();
  EXPECT_EQ(result.load(), TRUE);
  kxtest::RunResult other = kxtest::Run(Child(), {"read", path, "10", "4"});
  // The lock belongs to the handle, not to the thread that took it, so it is still in force after
  // the thread has ended. The other process is refused with 33, ERROR_LOCK_VIOLATION.
  EXPECT_EQ(other.out, "33\n");  // now this process holds it
}

// A file written with `content` and open twice for reading and writing, sharing everything.
struct TwoHandles {
  // The comma expression writes the file before the first open, as both opens need it to exist.
  explicit TwoHandles(const std::string& content = std::string(100, 'x'))
      : a((kxtest::WriteFile(dir.File("f"), content), Open(dir.File("f"), GENERIC_READ | GENERIC_WRITE, kShareAll))),
        b(Open(dir.File("f"), GENERIC_READ | GENERIC_WRITE, kShareAll)) {}
  // The order of the members matters: the directory is made before the handles that use it, and
  // destroyed after both are closed.
  kxtest::TempDir dir;
  Handle a;
  Handle b;
};

TEST(Locks, SharedAndExclusiveWithinAProcess) {
  TwoHandles files;
  Handle& a = files.a;
  Handle& b = files.b;
  ASSERT_TRUE(a.ok() && b.ok());
  OVERLAPPED at{};
  at.Offset = 10;
  const DWORD now = LOCKFILE_FAIL_IMMEDIATELY;
  // Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared. It covers bytes 10 to 19.
  ASSERT_TRUE(LockFileEx(a.get(), now, 0, 10, 0, &at));                     // shared
  EXPECT_TRUE(LockFileEx(b.get(), now, 0, 10, 0, &at));                     // shared beside it
  EXPECT_FALSE(LockFileEx(b.get(), now | LOCKFILE_EXCLUSIVE_LOCK, 0, 5, 0, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  char buf[4];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(b.get(), buf, sizeof buf, &n, &at));   // shared locks let everyone read
  EXPECT_FALSE(WriteFile(b.get(), "y", 1, &n, &at));          // and nobody else write
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);

  // Two overlapping locks of one handle: releasing one leaves the other in force.
  OVERLAPPED wider{};
  // Bytes 5 to 24, lying right over the first lock.
  wider.Offset = 5;
  ASSERT_TRUE(LockFileEx(a.get(), now, 0, 20, 0, &wider));
  EXPECT_TRUE(UnlockFileEx(a.get(), 0, 10, 0, &at));
  EXPECT_TRUE(UnlockFileEx(b.get(), 0, 10, 0, &at));
  // Both locks on 10 to 19 are gone by now, so what stops this one is the wider lock of the other
  // handle.
  EXPECT_FALSE(LockFileEx(b.get(), now | LOCKFILE_EXCLUSIVE_LOCK, 0, 5, 0, &at));
  // The wider lock still covers these bytes, but an unlock must name the offset and length of one
  // lock; it does not cut a piece out of a larger one.
  EXPECT_FALSE(UnlockFileEx(a.get(), 0, 10, 0, &at));  // already gone: only exact ranges
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_TRUE(UnlockFileEx(a.get(), 0, 20, 0, &wider));
  EXPECT_TRUE(LockFileEx(b.get(), now | LOCKFILE_EXCLUSIVE_LOCK, 0, 5, 0, &at));
  // The exclusive lock shuts out the other handle of the same process: locks are owned by handles,
  // not by processes.
  EXPECT_FALSE(ReadFile(a.get(), buf, sizeof buf, &n, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(ReadFile(b.get(), buf, sizeof buf, &n, &at));  // the holder itself reads
}

// Locks as NT grants them: a handle's shared lock may lie over its own exclusive one (and not
// the other way round), a shared lock keeps out every writer including its holder, and a range
// may end at 2^64 but not pass it.
struct OwnLockCase {
  // The name becomes part of the test's name, so it holds only letters.
  const char* name;
  bool first_exclusive;
  bool second_exclusive;
  bool second_granted;
};

class OwnLocks : public ::testing::TestWithParam<OwnLockCase> {};

TEST_P(OwnLocks, ASecondLockOfTheSameHandle) {
  const OwnLockCase& c = GetParam();
  TwoHandles files;
  Handle& h = files.a;
  Handle& other = files.b;
  ASSERT_TRUE(h.ok() && other.ok());
  OVERLAPPED at{};
  at.Offset = 10;
  const DWORD now = LOCKFILE_FAIL_IMMEDIATELY;
  ASSERT_TRUE(LockFileEx(h.get(), now | (c.first_exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, 10, 0, &at));
  // The second lock, bytes 12 to 15, lies wholly inside the first, bytes 10 to 19.
  OVERLAPPED inside{};
  inside.Offset = 12;
  EXPECT_EQ(LockFileEx(h.get(), now | (c.second_exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, 4, 0, &inside),
            c.second_granted ? TRUE : FALSE);
  if (!c.second_granted) { EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION); }
  char buf[4];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, &inside));  // the holder always reads
  // Tells whether a shared lock covers the bytes after both attempts. SharedOverExclusive: the
  // first is exclusive, but the second was granted and is shared, so the result is true and the
  // holder's own write is refused. ExclusiveOverExclusive: the second was refused, so only the
  // exclusive lock is left and the holder may write.
  const bool any_shared = !c.first_exclusive || (c.second_granted && !c.second_exclusive);
  EXPECT_EQ(WriteFile(h.get(), "yy", 2, &n, &inside), any_shared ? FALSE : TRUE);
  if (any_shared) { EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION); }
  // The other handle may read only under shared locks, so the first lock alone decides: a second
  // one does not weaken an exclusive lock below it.
  EXPECT_EQ(ReadFile(other.get(), buf, sizeof buf, &n, &inside), c.first_exclusive ? FALSE : TRUE);
  // Refused in all four cases, since either kind of lock keeps the other handle from writing.
  EXPECT_FALSE(WriteFile(other.get(), "yy", 2, &n, &inside));
  // Once every lock is gone, all may write again.
  if (c.second_granted) { EXPECT_TRUE(UnlockFileEx(h.get(), 0, 4, 0, &inside)); }
  // The inner lock, where there is one, was released separately above; each lock needs an unlock
  // of its own range before the bytes are free.
  EXPECT_TRUE(UnlockFileEx(h.get(), 0, 10, 0, &at));
  EXPECT_TRUE(WriteFile(other.get(), "zz", 2, &n, &inside));
  EXPECT_TRUE(WriteFile(h.get(), "zz", 2, &n, &inside));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OwnLocks,
    ::testing::Values(OwnLockCase{"SharedOverExclusive", true, false, true},
                      OwnLockCase{"ExclusiveOverExclusive", true, true, false},
                      OwnLockCase{"ExclusiveOverShared", false, true, false},
                      OwnLockCase{"SharedOverShared", false, false, true}),
    [](const ::testing::TestParamInfo<OwnLockCase>& info) { return std::string(info.param.name); });

struct FarLockCase {
  const char* name;
  // Offset and length are 64-bit values in halves: an offset_low of 0 with an offset_high of
  // 0x80000000 is 2^63.
  DWORD offset_low, offset_high, length_low, length_high;
  bool granted;
};

class FarLocks : public ::testing::TestWithParam<FarLockCase> {};

TEST_P(FarLocks, RangesUpToTheLastByte) {
  const FarLockCase& c = GetParam();
  TwoHandles files("data");
  Handle& h = files.a;
  Handle& other = files.b;
  ASSERT_TRUE(h.ok() && other.ok());
  EXPECT_EQ(LockFile(h.get(), c.offset_low, c.offset_high, c.length_low, c.length_high), c.granted ? TRUE : FALSE);
  if (!c.granted) {
    // A range past the end is a bad parameter, not a conflict, so the rest of the test has no lock
    // to try.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    return;
  }
  // Another handle meets the lock; the data at the start stays free.
  EXPECT_FALSE(LockFile(other.get(), c.offset_low, c.offset_high, c.length_low, c.length_high));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  // The file holds four bytes. This lock on them must not meet one that lies far beyond the data,
  // where locks are allowed as well.
  EXPECT_TRUE(LockFile(other.get(), 0, 0, 4, 0));
  EXPECT_TRUE(UnlockFile(h.get(), c.offset_low, c.offset_high, c.length_low, c.length_high));
  // The other handle, refused this range before, gets it once it is released, so the unlock found
  // the far range by the same four numbers.
  EXPECT_TRUE(LockFile(other.get(), c.offset_low, c.offset_high, c.length_low, c.length_high));
}

// The sum of offset and length decides. LastByte is 2^64 - 1 plus 1, exactly 2^64, and is allowed;
// so is 2^63 plus 2^63. PassesTheEnd comes to 2^64 + 1. WrapsFromTheMiddle starts at 2^32 + 100
// and is 2^64 - 1 long; cut to 64 bits its end would look like 2^32 + 99, below its start.
INSTANTIATE_TEST_SUITE_P(
    Ends, FarLocks,
    ::testing::Values(FarLockCase{"LastByte", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0, true},
                      FarLockCase{"FromTwoToThe63ToTheEnd", 0, 0x80000000, 0, 0x80000000, true},
                      FarLockCase{"PassesTheEnd", 0xFFFFFFFF, 0xFFFFFFFF, 2, 0, false},
                      FarLockCase{"WrapsFromTheMiddle", 100, 1, 0xFFFFFFFF, 0xFFFFFFFF, false}),
    [](const ::testing::TestParamInfo<FarLockCase>& info) { return std::string(info.param.name); });

// Locks of two handles near 2^63 and at the top of the 64-bit range, each step on handle a or b:
// ranges that do not overlap are both granted, those that do are refused, and an unlock
// releases exactly what one lock took (a handle's adjacent locks stay two).
struct LockStep {
  // The two handles are separate opens of one file, so 'a' and 'b' stand as rivals although one
  // process has both.
  char handle;        // 'a' or 'b'
  char op;            // 'x' exclusive lock, 's' shared lock, 'u' unlock
  std::uint64_t offset;
  std::uint64_t length;
  DWORD error;        // ERROR_SUCCESS when the call succeeds
};

// A lock on this byte ends at 2^64, which no longer fits in 64 bits: kTop + 1 is 0. Code that
// keeps the end of a range instead of its last byte goes wrong here.
constexpr std::uint64_t kTop = ~std::uint64_t{0};  // the last byte
// From this offset on, a value no longer fits a signed 64-bit file offset.
constexpr std::uint64_t k63 = std::uint64_t{1} << 63;
constexpr std::uint64_t k60 = std::uint64_t{1} << 60;

// Some steps use arithmetic on the constants. 0 - k60 wraps to 2^64 - 2^60, the length from 2^60
// through the last byte. k63 / 2 is 2^62, so the range at k63 / 2 with length k63 / 2 ends just
// before 2^63: byte 2^63 is free and byte 2^63 - 1 is taken. A refused step leaves nothing locked,
// so later steps can build on the state before it.
TEST(Locks, RangesNearTwoToThe63AndAtTheTopAsNTKeepsThem) {
  struct Case {
    const char* name;
    std::vector<LockStep> steps;
  } cases[] = {
      {"TheLastTwoBytesApart", {{'a', 'x', kTop, 1, 0}, {'b', 'x', kTop - 1, 1, 0}, {'b', 'x', kTop, 1, ERROR_LOCK_VIOLATION}}},
      {"BesideTwoToThe63", {{'a', 'x', k63, 1, 0}, {'b', 'x', k63 + 1, 1, 0}, {'b', 'x', k63 - 1, 1, 0},
                            {'b', 'x', k63, 1, ERROR_LOCK_VIOLATION}}},
      {"AcrossTwoToThe63", {{'a', 'x', k63 - 1, 2, 0}, {'b', 'x', k63, 1, ERROR_LOCK_VIOLATION},
                            {'b', 'x', k63 + 1, 1, 0}, {'b', 'x', k63 - 2, 1, 0}}},
      {"UpToTwoToThe63", {{'a', 'x', k63 / 2, k63 / 2, 0}, {'b', 'x', k63, 1, 0}, {'b', 'x', k63 - 1, 1, ERROR_LOCK_VIOLATION}}},
      // A handle's own locks: a range over its own exclusive one is refused, the top included.
      {"FromTwoToThe60ToTheEnd", {{'a', 'x', k60, 0 - k60, 0}, {'a', 'x', kTop, 1, ERROR_LOCK_VIOLATION},
                                  {'a', 'x', 2 * k60, 20, ERROR_LOCK_VIOLATION}, {'b', 'x', kTop, 1, ERROR_LOCK_VIOLATION},
                                  {'b', 'x', k60 - 1, 1, 0}, {'a', 'u', k60, 0 - k60, 0}, {'b', 'x', kTop, 1, 0}}},
      {"SixteenBytesAtTheTop", {{'a', 'x', kTop - 15, 16, 0}, {'b', 'x', kTop - 16, 1, 0}, {'b', 'x', kTop, 1, ERROR_LOCK_VIOLATION}}},
      {"SharedAtTheTop", {{'a', 's', kTop, 1, 0}, {'b', 's', kTop, 1, 0}, {'b', 'x', kTop - 1, 1, 0},
                          {'b', 'x', kTop, 1, ERROR_LOCK_VIOLATION}}},
      // Adjacent locks of one handle are released one at a time, and only as they were taken.
      {"AdjacentAtTheTopUnlockedOneByOne", {{'a', 'x', kTop - 1, 1, 0}, {'a', 'x', kTop, 1, 0},
                                            {'a', 'u', kTop - 1, 2, ERROR_NOT_LOCKED}, {'a', 'u', kTop - 1, 1, 0},
                                            {'b', 'x', kTop - 1, 1, 0}, {'b', 'x', kTop, 1, ERROR_LOCK_VIOLATION},
                                            {'a', 'u', kTop, 1, 0}, {'b', 'x', kTop, 1, 0}}},
      {"AdjacentAtTwoToThe63UnlockedOneByOne", {{'a', 'x', k63 - 1, 1, 0}, {'a', 'x', k63, 1, 0},
                                                {'a', 'u', k63 - 1, 1, 0}, {'b', 'x', k63, 1, ERROR_LOCK_VIOLATION},
                                                {'b', 'x', k63 - 1, 1, 0}, {'a', 'u', k63, 1, 0},
                                                {'a', 'u', k63, 1, ERROR_NOT_LOCKED}, {'b', 'x', k63, 1, 0}}},
      // Between 2^61 and 2^63 neighbouring offsets share a place: one lock's unlock keeps the other.
      {"AdjacentAtTwoToThe62UnlockedOneByOne", {{'a', 'x', k63 / 2, 1, 0}, {'a', 'x', k63 / 2 + 1, 1, 0},
                                                {'a', 'u', k63 / 2, 1, 0}, {'b', 'x', k63 / 2 + 1, 1, ERROR_LOCK_VIOLATION},
                                                {'a', 'u', k63 / 2 + 1, 1, 0}, {'b', 'x', k63 / 2 + 1, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New files and handles for each case, so locks left by one list of steps cannot meet the
    // next.
    TwoHandles files;
    ASSERT_TRUE(files.a.ok() && files.b.ok());
    int index = 0;
    for (const LockStep& step : c.steps) {
      // The steps of a case depend on each other, so the number of the first failing one tells
      // where the state went wrong.
      SCOPED_TRACE("step " + std::to_string(index++));
      HANDLE h = step.handle == 'a' ? files.a.get() : files.b.get();
      OVERLAPPED at{};
      // The cast keeps the low 32 bits and the shift gives the high ones: 2^63 + 1 becomes Offset
      // 1 and OffsetHigh 0x80000000.
      at.Offset = static_cast<DWORD>(step.offset);
      at.OffsetHigh = static_cast<DWORD>(step.offset >> 32);
      const DWORD low = static_cast<DWORD>(step.length), high = static_cast<DWORD>(step.length >> 32);
      const DWORD now = LOCKFILE_FAIL_IMMEDIATELY;
      SetLastError(ERROR_SUCCESS);
      // An unlock takes no kind, so 'u' releases a shared or an exclusive lock alike by its range.
      const BOOL done = step.op == 'u' ? UnlockFileEx(h, 0, low, high, &at)
                                       : LockFileEx(h, now | (step.op == 'x' ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0, low, high, &at);
      EXPECT_EQ(done, step.error == ERROR_SUCCESS ? TRUE : FALSE);
      // The code is compared only after a failure, because a successful lock or unlock does not
      // set it.
      if (step.error != ERROR_SUCCESS) {
        EXPECT_EQ(GetLastError(), step.error);
      }
    }
  }
}

// Reads and writes whose buffers are null or cannot be read, and reads at an offset past the end:
// the codes NT gives, and a file left as it was by a write that fails.
TEST(FileIo, BadBuffersChangeNothing) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("f"), "0123456789");
  Handle h(Open(dir.File("f"), GENERIC_READ | GENERIC_WRITE, kShareAll));
  ASSERT_TRUE(h.ok());
  // A value no call here would report, so the 0 below shows that the count is cleared even when
  // the read fails.
  DWORD n = 77;
  EXPECT_FALSE(ReadFile(h.get(), nullptr, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(h.get(), nullptr, 4, &n, nullptr));
  // A null buffer gets a different code for writing than for reading, which gave ERROR_NOACCESS
  // just above.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

  // A buffer of two pages whose second page cannot be read: nothing at all is written.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Mapped as anonymous pages so that the second can be closed to all access without touching
  // other memory of the process.
  void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::memset(mapped, 'w', 2 * page);
  ASSERT_EQ(mprotect(static_cast<char*>(mapped) + page, page, PROT_NONE), 0);
  // A host write could take the first, readable page and report a short count. Here the call must
  // fail as a whole: count 0, pointer still at 0, and the ten old bytes unchanged at the end.
  EXPECT_FALSE(WriteFile(h.get(), mapped, static_cast<DWORD>(2 * page), &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 0u);
  // A read into it fails too and leaves the file pointer where it was.
  EXPECT_FALSE(ReadFile(h.get(), static_cast<char*>(mapped) + page, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 0u);
  munmap(mapped, 2 * page);
  EXPECT_EQ(kxtest::ReadFile(dir.File("f")), "0123456789");

  // At an explicit offset at or past the end: ERROR_HANDLE_EOF; at the file pointer: 0 bytes.
  char buf[4];
  // The file is ten bytes long, so 10 is exactly its end; 11 and 4096 lie past it and get the same
  // answer.
  for (DWORD offset : {10u, 11u, 4096u}) {
    OVERLAPPED at{};
    at.Offset = offset;
    EXPECT_FALSE(ReadFile(h.get(), buf, sizeof buf, &n, &at)) << offset;
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF) << offset;
    EXPECT_EQ(n, 0u);
  }
  OVERLAPPED near{};
  // Offset 8 is before the end, so the read succeeds with the two bytes that are left out of the
  // four asked for.
  near.Offset = 8;
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, &near));
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_END), 10u);
  EXPECT_TRUE(ReadFile(h.get(), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
}

// The last error after a success: the calls on handles leave it alone, CreateFileA and the
// calls whose result can be mistaken for a failure set it.
TEST(FileIo, SuccessLeavesTheLastErrorAsNtDoes) {
  kxtest::TempDir dir;
  // A value different from the codes expected here, set before each step so that an untouched last
  // error can be told from one set to 0.
  constexpr DWORD kMarker = 12345;
  SetLastError(kMarker);
  Handle h(Open(dir.File("f"), GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetLastError(kMarker);
  Handle again(Open(dir.File("f"), GENERIC_READ, kShareAll, OPEN_ALWAYS));
  // The open succeeds; the code only says that OPEN_ALWAYS found the file and did not create it.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SetLastError(kMarker);
  Handle plain(Open(dir.File("f"), GENERIC_READ, kShareAll, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  DWORD n = 0;
  char buf[4];
  OVERLAPPED at{};
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  struct Call {
    const char* name;
    std::function<BOOL()> run;
  };
  // The order counts, as the calls share one handle. The write leaves four bytes and the pointer
  // at 4. The first read takes offset 0 and returns the pointer to 4, so the next read is at the
  // end and SetEndOfFile keeps the length. UnlockFileEx releases the very range that LockFileEx
  // took just before it.
  const Call untouched[] = {
      {"WriteFile", [&] { return WriteFile(h.get(), "abcd", 4, &n, nullptr); }},
      {"ReadFile", [&] { return ReadFile(h.get(), buf, sizeof buf, &n, &at); }},
      {"ReadFile at the end", [&] { return ReadFile(h.get(), buf, sizeof buf, &n, nullptr); }},
      {"FlushFileBuffers", [&] { return FlushFileBuffers(h.get()); }},
      {"SetEndOfFile", [&] { return SetEndOfFile(h.get()); }},
      {"GetFileSizeEx", [&] { return GetFileSizeEx(h.get(), &size); }},
      {"GetFileInformationByHandle", [&] { return GetFileInformationByHandle(h.get(), &info); }},
      {"LockFileEx", [&] { return LockFileEx(h.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at); }},
      {"UnlockFileEx", [&] { return UnlockFileEx(h.get(), 0, 1, 0, &at); }},
  };
  for (const Call& call : untouched) {
    SetLastError(kMarker);
    EXPECT_TRUE(call.run()) << call.name;
    // Read right after the call, before anything else can touch the last error.
    EXPECT_EQ(GetLastError(), kMarker) << call.name;
  }
  SetLastError(kMarker);
  // These two calls return a number in which 0xFFFFFFFF could be a valid answer as well as a
  // failure, so they clear the last error on success.
  EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 4u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetLastError(kMarker);
  EXPECT_EQ(GetFileSize(h.get(), nullptr), 4u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// Another process holds the file; a handle here asks for its deletion and is closed.
class DeleteOnClose : public ::testing::Test {
 protected:
  void SetUp() override {
    kxtest::WriteFile(path_, "x");
    holder_ = std::make_unique<kxtest::ChildProcess>(
        Child(), std::vector<std::string>{"hold", path_, std::to_string(GENERIC_READ), std::to_string(kShareAll)});
    // The child must have the file open before the deletion is asked for, or the deleter would be
    // the last handle and the name would go at once.
    ASSERT_EQ(holder_->ReadLine(), "ready");
    // The deleter is local, so it closes when SetUp returns. By the time a test body runs, the
    // deletion is pending and only the child keeps the file.
    Handle deleter(Open(path_, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE));
    ASSERT_TRUE(deleter.ok());
  }
  kxtest::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  const std::string path_ = dir_.File("doomed");
  std::unique_ptr<kxtest::ChildProcess> holder_;
};

TEST_F(DeleteOnClose, TheNameGoesWithTheLastHandleOfAnyProcess) {
  EXPECT_TRUE(Exists(path_));  // the other process still has it open
  Handle late(Open(path_, GENERIC_READ, kShareAll));
  EXPECT_FALSE(late.ok());
  // The sharing modes would allow this open, and the name is still there; it is the pending
  // deletion that refuses it.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // delete pending
  // The child knows nothing of the deletion: it only closes its handle, and that last close
  // removes the name.
  EXPECT_EQ(holder_->Finish(), 0);
  EXPECT_FALSE(Exists(path_));
}

TEST_F(DeleteOnClose, AKilledLastHolderStillLosesTheName) {
  // The child dies without closing its handle through the layer, so the step that would remove the
  // name is not run there. The pending deletion has to outlive both processes that took part.
  holder_->Kill(SIGKILL);
  // Nobody was left to remove it; the next open finds it gone.
  Handle late(Open(path_, GENERIC_READ, kShareAll));
  EXPECT_FALSE(late.ok());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(path_));
}

TEST(FileInformation, IndexIdentifiesTheFile) {
  kxtest::TempDir dir;
  kxtest::WriteFile(dir.File("a"), "12345");
  kxtest::WriteFile(dir.File("b"), "");
  // A hard link: a second name for the same file, so both names must report one index and a link
  // count of 2.
  ASSERT_EQ(link(dir.File("a").c_str(), dir.File("a2").c_str()), 0);
  // Opened for attributes only, to show that this is enough for the query.
  Handle a(Open(dir.File("a"), FILE_READ_ATTRIBUTES, kShareAll));
  Handle a2(Open(dir.File("a2"), GENERIC_READ, kShareAll));
  Handle b(Open(dir.File("b"), GENERIC_READ, kShareAll));
  BY_HANDLE_FILE_INFORMATION ia{}, ia2{}, ib{};
  ASSERT_TRUE(GetFileInformationByHandle(a.get(), &ia));
  ASSERT_TRUE(GetFileInformationByHandle(a2.get(), &ia2));
  ASSERT_TRUE(GetFileInformationByHandle(b.get(), &ib));
  EXPECT_EQ(ia.nFileIndexLow, ia2.nFileIndexLow);
  EXPECT_EQ(ia.nFileIndexHigh, ia2.nFileIndexHigh);
  // Two files may agree in one half of the index; they differ when either half does.
  EXPECT_TRUE(ia.nFileIndexLow != ib.nFileIndexLow || ia.nFileIndexHigh != ib.nFileIndexHigh);
  EXPECT_EQ(ia.nFileSizeLow, 5u);
  EXPECT_EQ(ia.nNumberOfLinks, 2u);
  EXPECT_EQ(ia.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
  EXPECT_EQ(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_GT(ia.ftLastWriteTime.dwHighDateTime, 0x01D00000u);  // after 2014
}

TEST(FileMapping, ViewsOfAnOpenFileAtGranularityOffsets) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  ASSERT_GT(info.dwPageSize, 0u);
  EXPECT_EQ(info.dwAllocationGranularity % info.dwPageSize, 0u);
  kxtest::TempDir dir;
  // Ten bytes past one granule, so that a view at the second granule has data behind it.
  std::string bytes(info.dwAllocationGranularity + 10, 'a');
  bytes[info.dwAllocationGranularity + 3] = 'Z';
  kxtest::WriteFile(dir.File("m"), bytes);
  Handle file(Open(dir.File("m"), GENERIC_READ, kShareAll));
  ASSERT_TRUE(file.ok());
  HANDLE mapping = CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const char* view = static_cast<const char*>(
      MapViewOfFile(mapping, FILE_MAP_READ, 0, info.dwAllocationGranularity, 10));
  ASSERT_NE(view, nullptr);
  // The view begins at the granularity offset, so its byte 3 is the file's byte granularity + 3,
  // where the 'Z' was put. A view that ignored the offset would show 'a'.
  EXPECT_EQ(view[3], 'Z');
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);
}

TEST(Compression, TheControlCodesFollowTheInodesFlag) {
  kxtest::TempDir dir;
  Handle h(Open(dir.File("c"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(h.ok());
  // Preset to a value other than COMPRESSION_FORMAT_NONE, so the check below shows that the call
  // filled it in.
  USHORT format = 7;
  DWORD returned = 0;
  if (!DeviceIoControl(h.get(), FSCTL_GET_COMPRESSION, nullptr, 0, &format, sizeof format, &returned, nullptr)) {
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // Not every file system keeps such a flag; the refusal must still carry the right code before
    // the test is skipped.
    GTEST_SKIP() << "the volume of " << dir.Path() << " has no compression flag";
  }
  EXPECT_EQ(format, COMPRESSION_FORMAT_NONE);
  EXPECT_EQ(returned, sizeof format);
  // An unknown format is refused as a parameter, whether or not the volume would let the flag be
  // set.
  USHORT bad = 9;
  EXPECT_FALSE(DeviceIoControl(h.get(), FSCTL_SET_COMPRESSION, &bad, sizeof bad, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  USHORT on = COMPRESSION_FORMAT_DEFAULT;
  if (!DeviceIoControl(h.get(), FSCTL_SET_COMPRESSION, &on, sizeof on, nullptr, 0, &returned, nullptr)) {
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // A volume may let the flag be read and yet not let it be set; the test then ends without a
    // failure.
    return;
  }
  ASSERT_TRUE(DeviceIoControl(h.get(), FSCTL_GET_COMPRESSION, nullptr, 0, &format, sizeof format, &returned, nullptr));
  // The default format was asked for, and the query names the actual one: the flag only says on or
  // off, and on is reported as LZNT1.
  EXPECT_EQ(format, COMPRESSION_FORMAT_LZNT1);
}

TEST(CreateFile, DeviceNamesReachTheDeviceLayer) {
  // The name is defined but its target is a device that does not exist, so the open gets past the
  // name lookup and fails at the device.
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "KxNoSuchDevice", "\\Device\\KxNoSuchDevice"));
  Handle h(Open("\\\\.\\KxNoSuchDevice", GENERIC_READ, 0));
  EXPECT_FALSE(h.ok());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);  // the device layer's own answer
}

// Object names ignore case, so the raw target's "\Device\" may be spelt in any case; a target
// outside "\Device\" is no device at all.
TEST(CreateFile, DeviceTargetsMatchWithoutRegardToCase) {
  // "\Devices\Ip" and "\Device" come close to the wanted start but lack "\Device" followed by a
  // backslash, so comparing only the first seven characters would take them wrongly. The part
  // after it, "Ip", is matched without case as well.
  const struct {
    const char* target;
    bool opens;
  } cases[] = {
      {"\\Device\\Ip", true},        {"\\DEVICE\\Ip", true},    {"\\device\\ip", true},
      {"\\dEvIcE\\IP", true},        {"\\Devices\\Ip", false},  {"\\Device", false},
      {"\\Driver\\Ip", false},
  };
  int serial = 0;
  for (const auto& c : cases) {
    // A new name for each target, so an open cannot be answered by the definition of an earlier
    // row.
    const std::string name = "KxCaseDevice" + std::to_string(serial++);
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), c.target)) << c.target;
    Handle h(Open("\\\\.\\" + name, GENERIC_READ, 0));
    EXPECT_EQ(h.ok(), c.opens) << c.target;
    if (!c.opens) { EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.target; }
  }
}

}  // namespace
