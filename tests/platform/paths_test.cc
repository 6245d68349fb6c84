/*
 * Checks how DOS-style names turn into host paths, how host paths turn back into drive-letter full
 * paths, and the table of drives and devices that both directions consult. That table is the
 * prefix's dosdevices directory, where each definition is a symbolic link, so the fixture rebuilds
 * the directory before each test. The small helpers at the top wrap the calls under test in
 * strings that can be compared directly. Later tests change the table through the API, straight
 * through the filesystem and from a child process, and check which change the next lookup sees.
 */
#include "platform/files/paths.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files/dos_devices.h"
#include "platform/prefix.h"
#include "platform/win_error.h"
#include "tests/support/test_support.h"

namespace {

std::string Root() { return kxtest::PrefixRoot(); }

std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// Returns the n bytes the call reports, embedded and closing NULs included, so expected values
// must spell them out: Z: gives "/" plus two NULs, three bytes. Failure gives an empty string and
// leaves the reason in GetLastError. A null name asks for the list of names.
std::string Query(const char* name) {
  char buf[1024];
  DWORD n = QueryDosDeviceA(name, buf, sizeof buf);
  return n == 0 ? "" : std::string(buf, n);
}

// Failures come back as text such as "<failed 3>", so they show up in an ordinary comparison. On
// success n leaves out the terminator, which the strlen check confirms; a value of sizeof buf or
// more means the result did not fit. A null file part is reported as "<null>" to tell it from an
// empty one.
std::string FullPath(const std::string& path, std::string* file_part = nullptr) {
  char buf[1024];
  char* part = nullptr;
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, &part);
  if (n == 0 || n >= sizeof buf) return "<failed " + std::to_string(GetLastError()) + ">";
  EXPECT_EQ(std::strlen(buf), n);
  if (file_part != nullptr) *file_part = part == nullptr ? "<null>" : part;
  return std::string(buf, n);
}

// Each test starts with the prefix's own drives only (c: and z:), whatever the tests before it
// in this process defined or removed.
class DosDevicesReset : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = Prefix::Get()->Path("dosdevices");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(entry.path(), ec);
    // The old links have to be gone first, because create_symlink does not replace an existing
    // name. The relative target is resolved from dosdevices itself, so it leads to the drive_c
    // beside it.
    std::filesystem::create_symlink("../drive_c", dir + "/c:", ec);
    std::filesystem::create_symlink("/", dir + "/z:", ec);
  }
};
using ResolvePathTest = DosDevicesReset;
using GetFullPathNameTest = DosDevicesReset;
using DosDeviceTest = DosDevicesReset;

struct ResolveCase {
  std::string input;
  std::string expected;  // "@" stands for the prefix root, "." for the current directory
};

// Only the leading character is replaced: "@/drive_c/temp" becomes the prefix root plus
// "/drive_c/temp", and "./sub/f" becomes the current directory plus "/sub/f". Other patterns are
// taken literally.
std::string Expand(const std::string& pattern) {
  if (pattern.starts_with("@")) return Root() + pattern.substr(1);
  if (pattern.starts_with(".")) return Cwd() + pattern.substr(1);
  return pattern;
}

TEST_F(ResolvePathTest, MapsEveryFormToItsHostPath) {
  // The drive letter matches in either case and both slashes separate, but the rest of the name
  // keeps its case. Surplus ".." steps stop at the drive's root: in c:\temp\..\..\..\etc\passwd
  // the first removes temp and the other two do nothing, which leaves drive_c/etc/passwd. A name
  // such as c:temp, with no slash after the colon, starts at the drive's root.
  const std::vector<ResolveCase> cases = {
      {"c:\\temp", "@/drive_c/temp"},
      {"C:\\temp\\x.dat", "@/drive_c/temp/x.dat"},
      {"c:/temp/x.dat", "@/drive_c/temp/x.dat"},
      {"c:", "@/drive_c"},
      {"C:\\", "@/drive_c"},
      {"c:temp", "@/drive_c/temp"},
      {"c:\\.\\temp\\\\x", "@/drive_c/temp/x"},
      {"c:\\temp\\..\\..\\..\\etc\\passwd", "@/drive_c/etc/passwd"},
      {"c:\\Temp\\X.Dat", "@/drive_c/Temp/X.Dat"},
      {"\\DosDevices\\C:\\temp\\x.dat", "@/drive_c/temp/x.dat"},
      {"\\dosdevices\\c:\\temp", "@/drive_c/temp"},
      {"\\\\.\\C:", "@/drive_c"},
      {"\\\\.\\c:\\temp\\a", "@/drive_c/temp/a"},
      {"z:\\srv\\kx\\s.sts", "/srv/kx/s.sts"},
      {"Z:\\", "/"},
      {"Z:\\..", "/"},
      {"/srv/kx/s.sts", "/srv/kx/s.sts"},
      {"/srv\\kx\\s.sts", "/srv/kx/s.sts"},
      {"Name.TXT", "./Name.TXT"},
      {"sub\\f", "./sub/f"},
  };
  for (const ResolveCase& c : cases) {
    std::string host;
    EXPECT_TRUE(ResolvePath(c.input, &host)) << c.input;
    EXPECT_EQ(host, Expand(c.expected)) << c.input;
  }
}

TEST_F(ResolvePathTest, RefusesWhatNamesNoFile) {
  // The code depends on the kind of name: an undefined drive is a missing path, an unknown device
  // is a missing file, and a server share is a bad network path. The row with ".." must fail as a
  // device name and not step out of dosdevices to the prefix's registry.db.
  const std::vector<std::pair<std::string, DWORD>> cases = {
      {"", ERROR_PATH_NOT_FOUND},
      {"q:\\x", ERROR_PATH_NOT_FOUND},
      {"Q:", ERROR_PATH_NOT_FOUND},
      {"\\DosDevices\\Q:\\x", ERROR_PATH_NOT_FOUND},
      {"\\\\.\\NoSuchDevice", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\..\\registry.db", ERROR_FILE_NOT_FOUND},
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
  };
  for (const auto& [input, code] : cases) {
    // Resetting the error keeps a code left by the previous row from satisfying this one, and the
    // preset host shows that a refusal does not touch the output.
    SetLastError(ERROR_SUCCESS);
    std::string host = "unchanged";
    EXPECT_FALSE(ResolvePath(input, &host)) << input;
    EXPECT_EQ(GetLastError(), code) << input;
    EXPECT_EQ(host, "unchanged") << input;
  }
}

TEST_F(ResolvePathTest, FollowsDefinedDrivesAndDevices) {
  kxtest::TempDir dir;
  // With flags 0 the target is a path and is stored as a host path; DDD_RAW_TARGET_PATH stores the
  // text as given. ResolvePath can therefore lead to a host file for D: and Data, but only to a
  // device target for Ip.
  ASSERT_TRUE(DefineDosDeviceA(0, "D:", dir.Path().c_str()));
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Ip", "\\Device\\Ip"));
  ASSERT_TRUE(DefineDosDeviceA(0, "Data", dir.File("data.bin").c_str()));

  std::string host;
  ASSERT_TRUE(ResolvePath("d:\\a\\b", &host));
  EXPECT_EQ(host, dir.File("a/b"));
  ASSERT_TRUE(ResolvePath("\\\\.\\Data", &host));
  EXPECT_EQ(host, dir.File("data.bin"));

  // This overload can report either kind of result: for a raw device the target is filled in and
  // host_path stays empty. The string overload has nowhere to put a device, so the same name fails
  // there.
  ResolvedPath device;
  ASSERT_TRUE(ResolvePath("\\\\.\\Ip", &device));
  EXPECT_EQ(device.device_target, "\\Device\\Ip");
  EXPECT_EQ(device.host_path, "");
  ASSERT_TRUE(ResolvePath("\\DosDevices\\Ip", &device));
  EXPECT_EQ(device.device_target, "\\Device\\Ip");
  // Device names other than drives are exact.
  EXPECT_FALSE(ResolvePath("\\\\.\\ip", &device));
  // A file path cannot name an NT device.
  EXPECT_FALSE(ResolvePath("\\\\.\\Ip", &host));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
}

TEST_F(GetFullPathNameTest, AnswersInDriveForm) {
  kxtest::TempDir dir;
  // Relative names are joined to the current directory. The Z: form holds as long as the tests run
  // outside the directories of the other drives, since a closer drive would be chosen instead.
  const std::string cwd_drive = "Z:" + Backslashed(Cwd());
  struct Case {
    std::string input, expected, file_part;
  };
  // Host paths come back with a capital drive letter, while a letter given by the caller keeps its
  // case. The drive_cx row makes sure that directories are compared by whole components: it shares
  // its first characters with drive_c but lies outside it, so it falls to Z:. A result that ends
  // in a backslash has no file part.
  const std::vector<Case> cases = {
      {"/srv/kx/s.sts", "Z:\\srv\\kx\\s.sts", "s.sts"},
      {"/srv/./kx/../s", "Z:\\srv\\s", "s"},
      {"/", "Z:\\", "<null>"},
      {Root() + "/drive_c/temp/a.tmp", "C:\\temp\\a.tmp", "a.tmp"},
      {Root() + "/drive_c", "C:\\", "<null>"},
      {Root() + "/drive_cx", "Z:" + Backslashed(Root()) + "\\drive_cx", "drive_cx"},
      {"c:\\temp\\..\\x", "c:\\x", "x"},
      {"C:/temp/", "C:\\temp\\", "<null>"},
      {"\\DosDevices\\C:\\temp\\x.dat", "C:\\temp\\x.dat", "x.dat"},
      {"f.txt", cwd_drive + "\\f.txt", "f.txt"},
      {"\\\\.\\Ip", "\\\\.\\Ip", "Ip"},
  };
  for (const Case& c : cases) {
    std::string part;
    EXPECT_EQ(FullPath(c.input, &part), c.expected) << c.input;
    EXPECT_EQ(part, c.file_part) << c.input;
  }
}

// The native file layer names a file "\DosDevices\" + its full path: that must lead back to the
// same host file.
TEST_F(GetFullPathNameTest, NativeNameResolvesBackToTheSameFile) {
  kxtest::TempDir dir;
  const std::vector<std::string> hosts = {
      Prefix::Get()->Path("drive_c/temp/x.dat"), dir.File("s.sts"), "/srv/kx/Schedule.STS", "/"};
  for (const std::string& host : hosts) {
    const std::string native = "\\DosDevices\\" + FullPath(host);
    std::string back;
    ASSERT_TRUE(ResolvePath(native, &back)) << native;
    EXPECT_EQ(back, host) << native;
  }
}

TEST_F(GetFullPathNameTest, LongestDriveDirectoryWins) {
  // The host directory of t: is drive_c/temp, so s.sts lies under T:, C: and Z: at once, and the
  // deepest directory gives the shortest name. The file called other is outside temp and falls
  // back to C:.
  ASSERT_TRUE(DefineDosDeviceA(0, "t:", "c:\\temp"));
  EXPECT_EQ(FullPath(Root() + "/drive_c/temp/s.sts"), "T:\\s.sts");
  EXPECT_EQ(FullPath(Root() + "/drive_c/other"), "C:\\other");
  // Without the root drive, a host path outside every drive has no full path.
  ASSERT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "Z:", nullptr));
  EXPECT_EQ(FullPath("/srv/x"), "<failed " + std::to_string(ERROR_PATH_NOT_FOUND) + ">");
}

TEST_F(GetFullPathNameTest, FollowsTheBufferRules) {
  const std::string expected = "Z:\\srv\\kx\\s.sts";
  // The full path has 15 characters, so 16 bytes are needed with the terminator. A call that lacks
  // room returns 16, and one that succeeds returns 15, so callers can tell the two apart by
  // comparing the result with their buffer size.
  const DWORD needed = static_cast<DWORD>(expected.size() + 1);
  EXPECT_EQ(GetFullPathNameA("/srv/kx/s.sts", 0, nullptr, nullptr), needed);

  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(GetFullPathNameA("/srv/kx/s.sts", needed - 1, buf, nullptr), needed);
  EXPECT_EQ(buf[0], 'x') << "a short buffer is left alone";

  char* part = nullptr;
  EXPECT_EQ(GetFullPathNameA("/srv/kx/s.sts", needed, buf, &part), needed - 1);
  EXPECT_STREQ(buf, expected.c_str());
  // The file part points into the caller's own buffer: "s.sts" is five characters long, so it
  // starts at offset 10 of 15.
  EXPECT_EQ(part, buf + expected.size() - 5);

  EXPECT_EQ(GetFullPathNameA(nullptr, sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetFullPathNameA("", sizeof buf, buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(DosDeviceTest, DefineQueryAndRemoveRoundTrip) {
  // The case of the IP driver's adapter query: a missing name is error 2.
  char buf[256];
  EXPECT_EQ(QueryDosDeviceA("Adapter1", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Adapter1", "\\Device\\Adapter1"));
  // The explicit length keeps the NULs, at which a plain string literal would be cut off: 16
  // characters of target, one NUL to end it and one to end the list make 18.
  EXPECT_EQ(Query("Adapter1"), std::string("\\Device\\Adapter1\0\0", 18));
  EXPECT_EQ(QueryDosDeviceA("Adapter1", buf, sizeof buf), 18u);

  // A second definition replaces the first.
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Adapter1", "\\Device\\Other"));
  EXPECT_EQ(Query("Adapter1"), std::string("\\Device\\Other\0\0", 15));

  // An exact removal with another target removes nothing.
  EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                                "Adapter1", "\\Device\\Oth"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Without exact matching the target is a prefix of the definition.
  EXPECT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, "Adapter1", "\\Device\\Oth"));
  // Nothing is left after the removal: definitions do not stack, so the earlier \Device\Adapter1
  // does not come back.
  EXPECT_EQ(QueryDosDeviceA("Adapter1", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Ip", "\\Device\\Ip"));
  EXPECT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                               "Ip", "\\Device\\Ip"));
  EXPECT_FALSE(DefineDosDeviceA(DDD_REMOVE_DEFINITION, "Ip", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DosDeviceTest, DrivesMatchWithoutRegardToCaseAndStoreHostPaths) {
  EXPECT_EQ(Query("C:"), Root() + "/drive_c" + std::string("\0\0", 2));
  EXPECT_EQ(Query("c:"), Query("C:"));
  EXPECT_EQ(Query("Z:"), std::string("/\0\0", 3));

  // The target is resolved before it is stored, so the ".." is already gone when the drive is
  // queried.
  ASSERT_TRUE(DefineDosDeviceA(0, "D:", "c:\\temp\\..\\temp"));
  EXPECT_EQ(Query("d:"), Root() + "/drive_c/temp" + std::string("\0\0", 2));
  // Without the raw flag the target of a removal is resolved too. C:\temp therefore matches
  // exactly, although the definition was written as c:\temp\..\temp.
  EXPECT_TRUE(DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "d:", "C:\\temp"));
  EXPECT_EQ(Query("D:"), "");
}

// Calls GetFullPathNameA until a read of dosdevices/ is kept (the directory's last change has
// grown older than its timestamps' granularity): then two calls read the directory once.
// Decides on what the layer did, not on time; the bound only ends a run that never keeps one.
bool WaitForAKeptRead(const std::string& path) {
  for (int round = 0; round < 10000000; ++round) {
    FullPath(path);
    const std::uint64_t before = DosDeviceDirectoryReads();
    FullPath(path);
    if (DosDeviceDirectoryReads() == before) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST_F(DosDeviceTest, AKeptReadServesUntilTheNextChange) {
  kxtest::TempDir first, second;
  ASSERT_TRUE(DefineDosDeviceA(0, "q:", first.Path().c_str()));
  ASSERT_TRUE(WaitForAKeptRead(first.File("f")));
  // Taken once a read is kept, so that any further directory read shows up as a higher count.
  const std::uint64_t reads = DosDeviceDirectoryReads();
  EXPECT_EQ(FullPath(first.File("f")), "Q:\\f");
  EXPECT_EQ(Query("q:"), first.Path() + std::string("\0\0", 2));
  EXPECT_EQ(DosDeviceDirectoryReads(), reads);  // served from the kept read

  // A definition through the layer is seen by the very next call.
  ASSERT_TRUE(DefineDosDeviceA(0, "q:", second.Path().c_str()));
  EXPECT_EQ(FullPath(second.File("f")), "Q:\\f");
  // With q: moved to the second directory, only the root drive still covers the first one, hence
  // the Z: form.
  EXPECT_EQ(FullPath(first.File("f")), Backslashed("Z:" + first.File("f")));
  EXPECT_GT(DosDeviceDirectoryReads(), reads);

  // So is one made behind its back, as another process or a user would make it: a new link
  // renamed over the old one, and a name removed.
  ASSERT_TRUE(WaitForAKeptRead(second.File("f")));
  const std::string dir = Prefix::Get()->Path("dosdevices");
  // The link is built under another name because rename replaces the old link in one step, with no
  // moment at which q: is missing. DefineDosDeviceA refuses names that start with a dot, so the
  // staging name cannot clash with a definition.
  std::filesystem::create_symlink(first.Path(), dir + "/.staging");
  std::filesystem::rename(dir + "/.staging", dir + "/q:");
  EXPECT_EQ(FullPath(first.File("f")), "Q:\\f");
  ASSERT_TRUE(WaitForAKeptRead(first.File("f")));
  std::filesystem::remove(dir + "/q:");
  EXPECT_EQ(FullPath(first.File("f")), Backslashed("Z:" + first.File("f")));
  EXPECT_EQ(Query("q:"), "");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DosDeviceTest, OneCallSeesOneStateOfTheDefinitions) {
  kxtest::TempDir first, second;
  ASSERT_TRUE(DefineDosDeviceA(0, "q:", first.Path().c_str()));
  const std::string dir = Prefix::Get()->Path("dosdevices");
  {
    // While this object lives, the calls below must keep answering from the definitions as they
    // were before the link was swapped. Once the block ends, the same calls see the second
    // directory.
    DosDeviceCallScope call;
    EXPECT_EQ(FullPath(first.File("f")), "Q:\\f");
    std::filesystem::create_symlink(second.Path(), dir + "/.staging");
    std::filesystem::rename(dir + "/.staging", dir + "/q:");
    // Within the call, the drive form and the drive's resolution agree.
    EXPECT_EQ(FullPath(first.File("f")), "Q:\\f");
    std::string host;
    ASSERT_TRUE(ResolvePath("q:\\f", &host));
    EXPECT_EQ(host, first.File("f"));
  }
  EXPECT_EQ(FullPath(second.File("f")), "Q:\\f");
  std::string host;
  ASSERT_TRUE(ResolvePath("q:\\f", &host));
  EXPECT_EQ(host, second.File("f"));
}

TEST_F(DosDeviceTest, ListsEveryNameAsAMultiString) {
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Ip", "\\Device\\Ip"));
  // Names come sorted, with drives in capitals although their links are lower case. Three names of
  // two characters with a NUL each, plus the closing NUL, make 10 bytes.
  EXPECT_EQ(Query(nullptr), std::string("C:\0Ip\0Z:\0\0", 10));

  // Eight bytes are too few for the 10-byte list and for the 12 bytes of \Device\Ip with its two
  // NULs. Both calls fail and do not return a shortened answer.
  char small[8];
  EXPECT_EQ(QueryDosDeviceA(nullptr, small, sizeof small), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(QueryDosDeviceA("Ip", small, sizeof small), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(DosDeviceTest, RefusesNamesThatAreNotOneEntry) {
  // A name becomes one entry in dosdevices, so separators and leading dots are refused before they
  // could point elsewhere or hide the entry.
  const char* bad_names[] = {"", ".", "..", ".hidden", "a/b", "a\\b", "..\\registry.db"};
  for (const char* name : bad_names) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, "\\Device\\X")) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
  }
  EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, nullptr, "\\Device\\X"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "X", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "X", ""));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DefineDosDeviceA(0x100, "X", "\\Device\\X"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Flags 0 makes the target a path that has to resolve, and q: is not defined after the reset, so
  // the error is the one ResolvePath gives.
  EXPECT_FALSE(DefineDosDeviceA(0, "X", "q:\\nowhere"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // None of the refused calls may leave an entry behind: the two standard drives take 3 bytes
  // each, plus the closing NUL.
  EXPECT_EQ(Query(nullptr), std::string("C:\0Z:\0\0", 7));
}

TEST_F(DosDeviceTest, DefinitionsAreSharedWithOtherProcessesOfThePrefix) {
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Shared", "\\Device\\Shared"));
  // The child prints the answer as a C string, so its output stops at the first NUL and ends in a
  // newline. The second half goes the other way: the child defines a name and this process must
  // see it at its next query.
  kxtest::RunResult child = kxtest::Run(kxtest::ProgramPath("paths_child"), {"query", "Shared"});
  ASSERT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(child.out, "\\Device\\Shared\n");

  child = kxtest::Run(kxtest::ProgramPath("paths_child"), {"define", "FromChild", "\\Device\\Child"});
  ASSERT_EQ(child.status, 0) << child.err;
  EXPECT_EQ(Query("FromChild"), std::string("\\Device\\Child\0\0", 15));
}

}  // namespace
