// The native file primitives on three kinds of volume (the machine's own file system, a
// tmpfs, a FAT image), with native names, opens, deletes, renames, ReadLockedFile, mkdirp,
// findFSType and the opens by file id.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug/debug_message.h"
#include "fs/framed_resource.h"
#include "fs/native_file.h"
#include "log/logging_interface.h"
#include "platform/files/dos_devices.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_io.h"
#include "platform/files/file_security.h"
#include "platform/files/volumes.h"
#include "platform/kernel/sync_objects.h"
#include "platform/nt/ntdll.h"
#include "platform/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

namespace {

using kxtest::ScratchVolume;

// The machine's own file system (a temporary directory) or a volume mounted for the test.
enum class VolumeKind { kHost, kTmpfs, kFat };

const char* VolumeName(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::kHost: return "Host";
    case VolumeKind::kTmpfs: return "Tmpfs";
    case VolumeKind::kFat: return "Fat";
  }
  return "?";
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Narrow(const unsigned short* wide) {
  std::string out;
  for (; *wide != 0; ++wide) out += static_cast<char>(*wide);
  return out;
}

std::string ReadThrough(HANDLE h) {
  char buf[256];
  DWORD got = 0;
  if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return "<read failed>";
  return std::string(buf, got);
}

TEST(GetFullFileName, DriveAndHostPathsBecomeNativeNames) {
  unsigned short wide[256];
  ASSERT_EQ(GetFullFileName("c:\\temp\\x.dat", wide, sizeof wide), 1);
  EXPECT_EQ(Narrow(wide), "\\DosDevices\\C:\\temp\\x.dat");
  ASSERT_EQ(GetFullFileName("/srv/kx/..//schedule.sts", wide, sizeof wide), 1);
  EXPECT_EQ(Narrow(wide), "\\DosDevices\\Z:\\srv\\schedule.sts");
  // 242 characters of full path fit a 512-byte buffer; 243 do not.
  const std::string fits = "c:\\" + std::string(239, 'a');
  EXPECT_EQ(GetFullFileName(fits.c_str(), wide, sizeof wide), 1);
  EXPECT_EQ(Narrow(wide).size(), 12u + 242u);
  const std::string too_long = fits + "b";
  EXPECT_EQ(GetFullFileName(too_long.c_str(), wide, sizeof wide), 0);
  // And the operations refuse such a path before any native call.
  EXPECT_EQ(KxOpenFile(too_long.c_str(), GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(KxMoveFile("c:\\from", too_long.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // The longest name that fits also fits the rename record.
  kxtest::TempDir dir;
  ASSERT_TRUE(DefineDosDeviceA(0, "l:", dir.Path().c_str()));
  kxtest::WriteFile(dir.File("from"), "long");
  const std::string longest = "l:\\" + std::string(239, 'n');
  ASSERT_TRUE(KxMoveFile("l:\\from", longest.c_str())) << GetLastError();
  EXPECT_EQ(kxtest::ReadFile(dir.File(std::string(239, 'n'))), "long");
}

// A caller's buffer larger than the 512 bytes the library passes gives the full path the room
// it leaves: the names that fit grow with the buffer, and the limit moves with it.
TEST(GetFullFileName, ALargerBufferTakesLongerNames) {
  struct Case {
    size_t bytes;
    size_t longest;  // characters of full path that fit
  } cases[] = {{512, 242}, {540, 256}, {1024, 498}, {8192, 4082}};
  for (const Case& c : cases) {
    std::vector<unsigned short> wide(c.bytes / sizeof(unsigned short));
    const std::string fits = "c:\\" + std::string(c.longest - 3, 'a');
    EXPECT_EQ(GetFullFileName(fits.c_str(), wide.data(), c.bytes), 1) << c.bytes;
    EXPECT_EQ(Narrow(wide.data()), "\\DosDevices\\C:\\" + std::string(c.longest - 3, 'a')) << c.bytes;
    const std::string longer = fits + "b";
    EXPECT_EQ(GetFullFileName(longer.c_str(), wide.data(), c.bytes), 0) << c.bytes;
  }
}

TEST(GetFullFileName, NonAsciiNamesSurviveTheRoundTrip) {
  kxtest::TempDir dir;
  const std::string path = dir.File("caf\xC3\xA9.txt");  // café.txt in UTF-8
  kxtest::WriteFile(path, "latte");
  HANDLE h = KxOpenFile(path.c_str(), GENERIC_READ | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(ReadThrough(h), "latte");
  NtClose(h);
}

// Names are decoded strictly: a byte sequence that is not the shortest UTF-8 form of a character
// is an invalid name, never the character an over-long form would stand for.
TEST(GetFullFileName, MalformedUtf8IsAnInvalidName) {
  kxtest::TempDir dir;
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  kxtest::WriteFile(dir.File("secret"), "secret");
  const struct {
    const char* what;
    std::string tail;  // after the directory
  } cases[] = {
      {"C0 AE C0 AE for ..", "/sub/\xC0\xAE\xC0\xAE/secret"},
      {"C0 AF for /", "/sub\xC0\xAF..\xC0\xAFsecret"},
      {"E0 80 AF, a three-byte /", "/sub\xE0\x80\xAF..\xE0\x80\xAFsecret"},
      {"F0 80 80 AE, a four-byte .", "/sub/\xF0\x80\x80\xAE\xF0\x80\x80\xAE/secret"},
      {"a lone E9 before a letter", "/a\xE9" "b"},
      {"a lone continuation byte", "/\x80secret"},
      {"a surrogate (ED A0 80)", "/\xED\xA0\x80"},
      {"past U+10FFFF (F4 90 80 80)", "/\xF4\x90\x80\x80"},
      {"cut short at the end", "/secret\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Path() + c.tail;
    unsigned short wide[256];
    EXPECT_EQ(GetFullFileName(path.c_str(), wide, sizeof wide), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(KxOpenFile(path.c_str(), GENERIC_READ | SYNCHRONIZE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(KxCreateDirectory(path.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(KxMoveFile(dir.File("secret").c_str(), path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  EXPECT_EQ(kxtest::ReadFile(dir.File("secret")), "secret");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"secret", "sub"}));
  // The shortest forms of the same characters still work, up to four bytes.
  const std::string fine = dir.File("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(KxCreateDirectory(fine.c_str(), nullptr)) << GetLastError();
  EXPECT_TRUE(std::filesystem::is_directory(fine));
}

// Root deletes, creates or moves a name that another user wrote into a directory of theirs: an
// over-long ".." or "/" in it never reaches root's file beside that directory.
TEST(GetFullFileName, OverLongNamesFromAnotherUserReachNothingOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to add the user whose directory the names are in";
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  kxtest::TestUser user("names");
  ASSERT_TRUE(user.Ok()) << user.Error();
  const std::string theirs = dir.File("theirs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  kxtest::GiveTo(user, theirs);
  // The user's own names, as the user made them: bytes, not the characters they could be read as.
  const std::vector<std::string> made =
      kxtest::AsUser(user, "/bin/mkdir", {"-p", theirs + "/x\xC0\xAF..\xC0\xAF..", theirs + "/\xC0\xAE\xC0\xAE"});
  ASSERT_EQ(kxtest::Run(made[0], {made.begin() + 1, made.end()}).status, 0);
  kxtest::WriteFile(dir.File("roots"), "root's file");
  ASSERT_EQ(chmod(dir.File("roots").c_str(), 0600), 0);
  const std::string names[] = {theirs + "/x\xC0\xAF..\xC0\xAF..\xC0\xAFroots",
                               theirs + "/\xC0\xAE\xC0\xAE/roots"};
  for (const std::string& name : names) {
    EXPECT_FALSE(KxDeleteFile(name.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(KxMoveFile(name.c_str(), (theirs + "/taken").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(KxOpenFile(name.c_str(), GENERIC_WRITE | SYNCHRONIZE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  EXPECT_EQ(kxtest::ReadFile(dir.File("roots")), "root's file");
  EXPECT_FALSE(std::filesystem::exists(theirs + "/taken"));
}

// Each volume kind gets its own drive letter, so the per-root cache of findFSType never mixes
// them when all tests run in one process.
char DriveOf(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::kHost: return 'h';
    case VolumeKind::kTmpfs: return 'm';
    case VolumeKind::kFat: return 'f';
  }
  return 'x';
}

class OnVolume : public ::testing::TestWithParam<VolumeKind> {
 protected:
  void SetUp() override {
    if (GetParam() == VolumeKind::kHost) {
      root_ = host_dir_.Path();
    } else {
      std::string why_not;
      volume_ = ScratchVolume::Mount(
          GetParam() == VolumeKind::kTmpfs ? ScratchVolume::Kind::kTmpfs : ScratchVolume::Kind::kFat, &why_not);
      if (!volume_) GTEST_SKIP() << why_not;
      root_ = volume_->Path();
    }
    drive_ = std::string(1, DriveOf(GetParam())) + ":";
    ASSERT_TRUE(DefineDosDeviceA(0, drive_.c_str(), root_.c_str()));
  }
  // The drive form of a name on the volume ("h:\a\b").
  std::string Drive(const std::string& rest) const { return drive_ + "\\" + rest; }
  std::string Host(const std::string& rest) const { return root_ + "/" + rest; }

  kxtest::TempDir host_dir_;
  std::unique_ptr<ScratchVolume> volume_;
  std::string root_;
  std::string drive_;
};

TEST_P(OnVolume, CreateDirectoryAndOpen) {
  struct Case {
    const char* path;
    BOOL result;
    DWORD error;
  } cases[] = {
      {"d", TRUE, ERROR_SUCCESS},
      {"d", FALSE, ERROR_ALREADY_EXISTS},
      {"missing\\d", FALSE, ERROR_PATH_NOT_FOUND},
      {"d\\e", TRUE, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KxCreateDirectory(Drive(c.path).c_str(), nullptr), c.result) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_TRUE(Exists(Host("d/e")));

  kxtest::WriteFile(Host("d/file.txt"), "content");
  HANDLE h = KxOpenFile(Drive("d\\file.txt").c_str(), GENERIC_READ | SYNCHRONIZE,
                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(ReadThrough(h), "content");
  EXPECT_EQ(NtClose(h), STATUS_SUCCESS);

  // The native open is case-insensitive, whatever the volume's own names are.
  h = KxOpenFile(Drive("D\\FILE.TXT").c_str(), GENERIC_READ | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(ReadThrough(h), "content");
  NtClose(h);

  EXPECT_EQ(KxOpenFile(Drive("d\\none").c_str(), GENERIC_READ, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(KxOpenFile(Drive("d").c_str(), GENERIC_READ, FILE_NON_DIRECTORY_FILE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  h = KxOpenFile(Drive("d").c_str(), SYNCHRONIZE, FILE_DIRECTORY_FILE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(KxCancelIo(h));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  NtClose(h);
  EXPECT_FALSE(KxCancelIo(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(OnVolume, DeletesOfEachKind) {
  ASSERT_TRUE(KxCreateDirectory(Drive("empty").c_str(), nullptr));
  ASSERT_TRUE(KxCreateDirectory(Drive("full").c_str(), nullptr));
  kxtest::WriteFile(Host("full/f"), "x");
  kxtest::WriteFile(Host("file"), "x");
  kxtest::WriteFile(Host("read-only"), "x");
  // A volume that keeps no permission bits (fusefat) keeps no read-only bit either.
  const bool read_only_kept = SetFileAttributesA(Drive("read-only").c_str(), FILE_ATTRIBUTE_READONLY);
  struct Case {
    const char* path;
    bool directory;
    BOOL result;
    DWORD error;
    bool gone;
  } cases[] = {
      {"empty", false, FALSE, ERROR_ACCESS_DENIED, false},  // a directory through KxDeleteFile
      {"file", true, FALSE, ERROR_DIRECTORY, false},        // a file through KxRemoveDirectory
      {"full", true, FALSE, ERROR_DIR_NOT_EMPTY, false},
      {"none", false, FALSE, ERROR_FILE_NOT_FOUND, true},
      {"read-only", false, FALSE, ERROR_ACCESS_DENIED, false},  // for root too
      {"file", false, TRUE, ERROR_SUCCESS, true},
      {"empty", true, TRUE, ERROR_SUCCESS, true},
  };
  for (const Case& c : cases) {
    if (std::strcmp(c.path, "read-only") == 0 && !read_only_kept) continue;
    const BOOL result = c.directory ? KxRemoveDirectory(Drive(c.path).c_str()) : KxDeleteFile(Drive(c.path).c_str());
    EXPECT_EQ(result, c.result) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_EQ(!Exists(Host(c.path)), c.gone) << c.path;
  }
}

TEST_P(OnVolume, MoveReplacesAnExistingFile) {
  kxtest::WriteFile(Host("from"), "new");
  kxtest::WriteFile(Host("to"), "old");
  ASSERT_TRUE(KxMoveFile(Drive("from").c_str(), Drive("to").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(Host("from")));
  EXPECT_EQ(kxtest::ReadFile(Host("to")), "new");

  ASSERT_TRUE(KxCreateDirectory(Drive("dir").c_str(), nullptr));
  EXPECT_FALSE(KxMoveFile(Drive("to").c_str(), Drive("dir").c_str()));  // never over a directory
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(KxMoveFile(Drive("none").c_str(), Drive("x").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KxMoveFile(Drive("to").c_str(), Drive("no\\such").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(kxtest::ReadFile(Host("to")), "new");
}

// Another process holds the file with the share mode given; the delete here succeeds when it
// shares delete, and the name goes once that process closes its handle.
TEST_P(OnVolume, DeleteWhileAnotherProcessHoldsTheFile) {
  struct Case {
    DWORD holder_share;
    BOOL result;
    DWORD error;
    bool gone_after;
  } cases[] = {
      {kShareAll, TRUE, ERROR_SUCCESS, true},
      {FILE_SHARE_READ | FILE_SHARE_WRITE, FALSE, ERROR_SHARING_VIOLATION, false},
  };
  for (const Case& c : cases) {
    kxtest::WriteFile(Host("held"), "x");
    kxtest::ChildProcess holder(kxtest::ProgramPath("file_child"), {"hold", Host("held"), std::to_string(GENERIC_READ),
                                                                   std::to_string(c.holder_share)});
    ASSERT_EQ(holder.ReadLine(), "ready");
    EXPECT_EQ(KxDeleteFile(Drive("held").c_str()), c.result) << c.holder_share;
    EXPECT_EQ(GetLastError(), c.error) << c.holder_share;
    EXPECT_EQ(holder.Finish(), 0);
    EXPECT_EQ(!Exists(Host("held")), c.gone_after) << c.holder_share;
  }
}

TEST_P(OnVolume, ReadLockedFileAtAndNearTheEnd) {
  std::string bytes(4096, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  kxtest::WriteFile(Host("f"), bytes);
  HANDLE h = KxOpenFile(Drive("f").c_str(), GENERIC_READ | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Case {
    __int64 offset;
    unsigned int length;
    int result;
    unsigned long read;
  } cases[] = {
      {4090, 100, 1, 6}, {0, 100, 1, 100}, {4095, 1, 1, 1}, {4096, 100, 0, 0}, {5000, 1, 0, 0},
  };
  for (const Case& c : cases) {
    char buffer[128] = {};
    unsigned long read = 12345;
    EXPECT_EQ(ReadLockedFile(h, buffer, c.length, c.offset, &read), c.result) << c.offset;
    if (c.result == 1) {
      EXPECT_EQ(read, c.read) << c.offset;
      EXPECT_EQ(std::string(buffer, read), bytes.substr(static_cast<size_t>(c.offset), read));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF) << c.offset;
    }
  }
  NtClose(h);
}

TEST_P(OnVolume, ReadLockedFileReadsPastAnotherProcesssLock) {
  std::string bytes(70000, 'q');
  bytes.replace(65540, 5, "HELLO");  // past the first allocation granule
  kxtest::WriteFile(Host("locked"), bytes);
  kxtest::ChildProcess holder(kxtest::ProgramPath("file_child"),
                              {"hold", Host("locked"), std::to_string(GENERIC_READ | GENERIC_WRITE),
                               std::to_string(kShareAll), "0", "70000"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  HANDLE h = KxOpenFile(Drive("locked").c_str(), GENERIC_READ | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[5];
  DWORD got = 0;
  OVERLAPPED at{};
  at.Offset = 65540;
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  unsigned long read = 0;
  ASSERT_EQ(ReadLockedFile(h, buf, sizeof buf, 65540, &read), 1);
  EXPECT_EQ(std::string(buf, read), "HELLO");
  NtClose(h);
}

TEST_P(OnVolume, MkdirpMakesEveryLevel) {
  std::string path = Drive("a\\b\\c");
  EXPECT_EQ(mkdirp(path.data()), 0);
  EXPECT_EQ(path, Drive("a\\b\\c"));  // restored
  EXPECT_TRUE(Exists(Host("a/b/c")));
  EXPECT_EQ(mkdirp(path.data()), 0);  // all there already
  std::string host = Host("x/y/z");
  EXPECT_EQ(mkdirp(host.data()), 0);
  EXPECT_TRUE(Exists(Host("x/y/z")));
  kxtest::WriteFile(Host("plain"), "x");
  std::string through_file = Drive("plain\\sub");
  EXPECT_EQ(mkdirp(through_file.data()), -1);
  // A plain file where the last directory must be is no directory either.
  std::string onto_file = Drive("plain");
  SetLastError(0);
  EXPECT_EQ(mkdirp(onto_file.data()), -1);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  std::string file_inside = Drive("a\\b\\c\\f");
  kxtest::WriteFile(Host("a/b/c/f"), "x");
  EXPECT_EQ(mkdirp(file_inside.data()), -1);
  EXPECT_EQ(kxtest::ReadFile(Host("a/b/c/f")), "x");
}

TEST_P(OnVolume, FindFsTypeTellsNtfsFromOthers) {
  const FSType expected = GetParam() == VolumeKind::kFat ? FSTYPE_OTHER : FSTYPE_NTFS;
  EXPECT_EQ(findFSType(Drive("anything").c_str()), expected);
  EXPECT_EQ(findFSType(Host("anything").c_str()), expected);  // a host path: its own mount
  // A relative path is on the volume of the current directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  const FSType relative = findFSType("anything");
  const FSType dotted = findFSType("./sub/anything");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative, expected);
  EXPECT_EQ(dotted, expected);
  char name[16] = "";
  ASSERT_TRUE(GetVolumeInformationA((drive_ + "\\").c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name));
  EXPECT_STREQ(name, GetParam() == VolumeKind::kFat ? "FAT" : "NTFS");
}

TEST_P(OnVolume, OpenByFileIdInBothForms) {
  kxtest::WriteFile(Host("target"), "by id");
  HANDLE h = KxOpenFile(Drive("target").c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  NtClose(h);
  struct stat st;
  ASSERT_EQ(stat(Host("target").c_str(), &st), 0);
  LARGE_INTEGER id;
  id.LowPart = info.nFileIndexLow;
  id.HighPart = static_cast<LONG>(info.nFileIndexHigh);
  // Where the index is the kernel's file handle (not the bare inode number), it opens.
  const bool by_handle = static_cast<std::uint64_t>(id.QuadPart) != st.st_ino;
  void* opened = nullptr;
  const int result = KxOpenByFileId(&opened, &id, DriveOf(GetParam()));
  if (!by_handle) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    return;
  }
  ASSERT_EQ(result, 1) << GetLastError();
  EXPECT_EQ(ReadThrough(opened), "by id");
  NtClose(opened);

  // The same id after the volume's own native name: the form for ids that begin with a
  // backslash, here through the native call itself.
  std::vector<unsigned short> name;
  for (char c : std::string("\\DosDevices\\") + static_cast<char>(std::toupper(DriveOf(GetParam()))) + ":") {
    name.push_back(static_cast<unsigned char>(c));
  }
  const size_t prefix = name.size();
  name.resize(prefix + 4);
  std::memcpy(name.data() + prefix, &id, 8);
  UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, &text, 0, nullptr, nullptr};
  IO_STATUS_BLOCK io{};
  HANDLE absolute = nullptr;
  ASSERT_EQ(NtCreateFile(&absolute, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll,
                         FILE_OPEN, FILE_OPEN_BY_FILE_ID | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(ReadThrough(absolute), "by id");
  NtClose(absolute);

  // An id that names nothing fails cleanly.
  LARGE_INTEGER stale;
  stale.QuadPart = id.QuadPart ^ (LONGLONG{0x5A5A} << 32);
  EXPECT_EQ(KxOpenByFileId(&opened, &stale, DriveOf(GetParam())), 0);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Volumes, OnVolume,
                         ::testing::Values(VolumeKind::kHost, VolumeKind::kTmpfs, VolumeKind::kFat),
                         [](const ::testing::TestParamInfo<VolumeKind>& info) {
                           return std::string(VolumeName(info.param));
                         });

// On a fresh ext4 volume inodes are handed out in order, so the 81st file of the root gets
// inode 92 (0x5C): its id begins with a backslash unit and takes the single-open form.
TEST(OpenByFileId, AnIdStartingWithABackslashOpensInOneStep) {
  std::string why_not;
  std::unique_ptr<ScratchVolume> volume = ScratchVolume::Mount(ScratchVolume::Kind::kExt4, &why_not);
  if (!volume) GTEST_SKIP() << why_not;
  ASSERT_TRUE(DefineDosDeviceA(0, "e:", volume->Path().c_str()));
  std::string found;
  for (int i = 0; i < 200 && found.empty(); ++i) {
    const std::string path = volume->File("f" + std::to_string(i));
    kxtest::WriteFile(path, "file " + std::to_string(i));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if ((st.st_ino & 0xFFFF) == 0x5C) found = path;
  }
  if (found.empty()) GTEST_SKIP() << "no file got an inode number ending in 0x5C";
  HANDLE h = CreateFileA(found.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  CloseHandle(h);
  ASSERT_EQ(info.nFileIndexLow & 0xFFFF, 0x5Cu);
  LARGE_INTEGER id;
  id.LowPart = info.nFileIndexLow;
  id.HighPart = static_cast<LONG>(info.nFileIndexHigh);
  void* opened = nullptr;
  ASSERT_EQ(KxOpenByFileId(&opened, &id, 'E'), 1) << GetLastError();
  EXPECT_EQ(ReadThrough(opened), kxtest::ReadFile(found));
  NtClose(opened);

  // Relative to the volume, as the other form opens, such an id is refused.
  std::vector<unsigned short> volume_name;
  for (char c : std::string("\\DosDevices\\E:")) volume_name.push_back(static_cast<unsigned char>(c));
  volume_name.push_back(0);
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, volume_name.data());
  OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, &text, 0, nullptr, nullptr};
  IO_STATUS_BLOCK io{};
  HANDLE root = nullptr;
  ASSERT_EQ(NtCreateFile(&root, SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                         FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0),
            STATUS_SUCCESS);
  UNICODE_STRING id_name{8, 8, reinterpret_cast<PWSTR>(&id)};
  OBJECT_ATTRIBUTES relative{sizeof relative, root, &id_name, 0, nullptr, nullptr};
  HANDLE none = nullptr;
  EXPECT_EQ(NtCreateFile(&none, GENERIC_READ | SYNCHRONIZE, &relative, &io, nullptr, 0, kShareAll, FILE_OPEN,
                         FILE_OPEN_BY_FILE_ID | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0),
            STATUS_OBJECT_NAME_INVALID);
  NtClose(root);
}

// The per-root cache: a root is queried once, and "q:\" and "Q:\" are two roots.
std::vector<std::string>* g_debug_lines = nullptr;
void CollectDebug(int, int, const char* text) {
  if (g_debug_lines != nullptr) g_debug_lines->push_back(text);
}

// Collects the debug messages of one test, from a cache of volume types that knows nothing;
// the sink and the switch are put back however the test ends.
class FindFsType : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetFSTypes();
    g_debug_lines = &lines;
    SetDebugMessageSink(&CollectDebug);
    DebugMessageSwitch = 1;
  }
  void TearDown() override {
    DebugMessageSwitch = 0;
    SetDebugMessageSink(nullptr);
    g_debug_lines = nullptr;
  }
  std::vector<std::string> lines;
};

TEST_F(FindFsType, QueriesEachRootOnceAndTheRootsCaseMatters) {
  kxtest::TempDir dir;
  ASSERT_TRUE(DefineDosDeviceA(0, "q:", dir.Path().c_str()));
  const FSType first = findFSType("q:\\x");
  EXPECT_EQ(findFSType("q:\\other\\y"), first);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(findFSType("Q:\\y"), first);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(":Added filesystem NTFS to cache\n"), std::string::npos) << lines[1];
  // An undefined drive cannot be queried: "other", and said so.
  EXPECT_EQ(findFSType("k:\\nothing"), FSTYPE_OTHER);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find(":GetVolumeInformation() failed in QORAttributeFactory\n"), std::string::npos);
  EXPECT_NE(lines[3].find(":Added filesystem  to cache\n"), std::string::npos);
}

TEST(KxCreateDirectory, AppliesTheDescriptorGiven) {
  kxtest::TempDir dir;
  FileSecurity wanted;
  wanted.parts = DACL_SECURITY_INFORMATION;
  wanted.mode = 0700;
  const std::string record = EncodeFileSecurity(wanted);
  SECURITY_ATTRIBUTES sa{sizeof sa, const_cast<char*>(record.data()), FALSE};
  ASSERT_TRUE(KxCreateDirectory(dir.File("private").c_str(), &sa));
  struct stat st;
  ASSERT_EQ(stat(dir.File("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A descriptor of another form leaves the host's defaults.
  SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  SECURITY_ATTRIBUTES plain{sizeof plain, &absolute, TRUE};
  const mode_t mask = umask(022);
  ASSERT_TRUE(KxCreateDirectory(dir.File("plain").c_str(), &plain));
  umask(mask);
  ASSERT_EQ(stat(dir.File("plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Mounts `source` at `target` (a bind mount) while it lives.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// findFSType keeps its answer for a host path by the mount that holds it: another volume
// mounted at the same place, or the one that was there once it is gone, is asked for itself.
TEST(FindFsTypeByMount, AnotherMountAtThePlaceIsNotServedTheKeptAnswer) {
  std::string why;
  std::unique_ptr<ScratchVolume> fat = ScratchVolume::Mount(ScratchVolume::Kind::kFat, &why);
  if (!fat) GTEST_SKIP() << why;
  kxtest::TempDir dir;
  const std::string place = dir.File("place");
  ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
  const std::string file = place + "/file";
  EXPECT_EQ(findFSType(file.c_str()), FSTYPE_NTFS);
  EXPECT_EQ(findFSType(fat->File("file").c_str()), FSTYPE_OTHER);
  for (int round = 0; round < 2; ++round) {
    {
      BindMount over(fat->Path(), place);
      ASSERT_TRUE(over.Mounted()) << std::strerror(errno);
      EXPECT_EQ(findFSType(file.c_str()), FSTYPE_OTHER) << "round " << round;
      EXPECT_EQ(findFSType((place + "/missing/below").c_str()), FSTYPE_OTHER) << "round " << round;
    }
    EXPECT_EQ(findFSType(file.c_str()), FSTYPE_NTFS) << "round " << round;
  }
  // A tmpfs keeps the metadata, as the machine's volume does; a FAT bound over it again is FAT.
  ASSERT_EQ(mount("kx-findfstype", place.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  EXPECT_EQ(findFSType(file.c_str()), FSTYPE_NTFS);
  {
    BindMount over(fat->Path(), place);
    ASSERT_TRUE(over.Mounted()) << std::strerror(errno);
    EXPECT_EQ(findFSType(file.c_str()), FSTYPE_OTHER);
  }
  EXPECT_EQ(umount2(place.c_str(), 0), 0);
  EXPECT_EQ(findFSType(file.c_str()), FSTYPE_NTFS);
}

TEST(FramedFileHandle, ClosesAValidHandleOnly) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    FramedFileHandle framed(event);
    EXPECT_FALSE(framed.Invalid());
    EXPECT_EQ(static_cast<void*>(framed), event);
  }
  EXPECT_FALSE(CloseHandle(event));  // already closed by the owner
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  FramedFileHandle none(INVALID_HANDLE_VALUE);
  EXPECT_TRUE(none.Invalid());
  int released = 0;
  {
    FramedResource<int, void (*)(int), int> resource(5, -1, [](int) {}, 1);
    EXPECT_EQ(static_cast<int>(resource), 5);
    EXPECT_EQ(resource.Tag(), 1);
  }
  (void)released;
}

TEST(MissingEntryPoint, KxFunctionsFailWithProcNotFound) {
  struct Case {
    const char* entry;
    const char* expected;
  } cases[] = {
      {"NtCancelIoFile",
       "KxOpenFile 0\nKxCancelIo 127\nKxCreateDirectory 0\nKxMoveFile 0\nKxDeleteFile 0\nKxOpenByFileId other\n"},
      {"NtCreateFile",
       "KxOpenFile 127\nKxCancelIo 127\nKxCreateDirectory 127\nKxMoveFile 127\nKxDeleteFile 127\nKxOpenByFileId 127\n"},
      {"NtSetInformationFile",
       "KxOpenFile 0\nKxCancelIo 0\nKxCreateDirectory 0\nKxMoveFile 127\nKxDeleteFile 2\nKxOpenByFileId other\n"},
      {"RtlNtStatusToDosError",
       "KxOpenFile 127\nKxCancelIo 127\nKxCreateDirectory 127\nKxMoveFile 127\nKxDeleteFile 127\nKxOpenByFileId 127\n"},
  };
  for (const Case& c : cases) {
    kxtest::TempDir dir;
    kxtest::WriteFile(dir.File("a"), "x");
    kxtest::RunResult r = kxtest::Run(kxtest::ProgramPath("fs_child"), {"missing", c.entry, dir.Path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected) << c.entry;
  }
}

// The three fatal paths of ReadLockedFile log at level 2 and end the process.
class ReadLockedFileDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ReadLockedFileDeath, FileSizeFailure) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buf[4];
  unsigned long read = 0;
  EXPECT_DEATH(
      {
        CLoggingInterface::Make(1);
        ReadLockedFile(event, buf, sizeof buf, 0, &read);
      },
      "Driver::ReadLockedFile\\(\\):  GetFileSize\\(\\) returned 6");
  CloseHandle(event);
}

// Leaves no descriptor free, so the mapping cannot take its own copy of the file's.
void UseUpDescriptors() {
  const int top = dup(0);
  close(top);
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(top);
  limit.rlim_max = static_cast<rlim_t>(top);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(ReadLockedFileDeath, MappingFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it checks memory through a pipe)";
#endif
  // Beside the prefix, in the directory the test process removes: the dying child cleans up
  // nothing.
  const std::string path = std::filesystem::path(kxtest::PrefixRoot()).parent_path() / "mapped.dat";
  kxtest::WriteFile(path, "data");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[4];
  unsigned long read = 0;
  EXPECT_DEATH(
      {
        CLoggingInterface::Make(1);
        UseUpDescriptors();
        ReadLockedFile(h, buf, sizeof buf, 0, &read);
      },
      "Driver::ReadLockedFile\\(\\):  CreateFileMapping\\(\\) returned 4");
  CloseHandle(h);
}

}  // namespace
