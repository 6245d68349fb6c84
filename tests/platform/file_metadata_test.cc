// NT metadata of host files: attribute bits, times, security descriptors and compression, on
// the machine's own file system and, as root, on a tmpfs and a FAT volume.
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_compression.h"
#include "platform/files/file_security.h"
#include "platform/files/nt_descriptor.h"
#include "platform/files/nt_identity.h"
#include "platform/files/nt_sddl.h"
#include "platform/files/file_times.h"
#include "platform/kernel/handle_table.h"
#include "platform/win_error.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/acl_text.h"
#include "tests/support/debug_messages.h"
#include "tests/support/test_support.h"

namespace {

using kxtest::AclText;
using kxtest::SetAcl;

using kxtest::ScratchVolume;

// A handle on a host file descriptor, standing in for an opened file.
class FdObject : public HandleObject {
 public:
  // Takes over the descriptor: nothing else may close it, since the destructor does.
  explicit FdObject(int fd) : fd_(fd) {}
  ~FdObject() override { close(fd_); }
  int FileDescriptor() const override { return fd_; }

 private:
  int fd_;
};

// Opens a host path (file or directory) as a handle; closed when the object goes.
class Handle {
 public:
  // A failed open leaves the handle null instead of reporting, so tests that depend on it check
  // get() first. Read-only is enough for every use here: directories cannot be opened for writing,
  // and times, modes and owners are changed by right of ownership, not through write access.
  explicit Handle(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) handle_ = HandleTable::Add(std::make_shared<FdObject>(fd));
  }
  ~Handle() {
    // A null handle means the open failed and nothing was added to the table.
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The volumes a test runs on: the machine's own file system, and as root a tmpfs and a FAT one.
struct Volume {
  std::string name;
  std::string dir;
  // Decides how strict a test is: where it is true, a value must read back exactly; where it is
  // false, a clean refusal or a coarser value is accepted, or the volume is passed over.
  bool keeps_metadata;  // extended attributes and ACLs
  // Exactly one of temp and mounted is set. It owns the directory that dir names, so the Volume
  // has to outlive every path built from it.
  std::unique_ptr<kxtest::TempDir> temp;
  std::unique_ptr<ScratchVolume> mounted;
};

// The machine's entry comes first and is always there. A volume that cannot be mounted is left out
// and its reason added to `skipped`, so the same test runs with one to three volumes.
std::vector<Volume> Volumes(std::vector<std::string>* skipped) {
  std::vector<Volume> out;
  // The directory is filled in on the next line, because its path is known only once the TempDir
  // exists.
  Volume own{"machine", "", true, std::make_unique<kxtest::TempDir>(), nullptr};
  own.dir = own.temp->Path();
  out.push_back(std::move(own));
  for (ScratchVolume::Kind kind : {ScratchVolume::Kind::kTmpfs, ScratchVolume::Kind::kFat}) {
    std::string why;
    std::unique_ptr<ScratchVolume> v = ScratchVolume::Mount(kind, &why);
    if (!v) {
      skipped->push_back(why);
      continue;
    }
    // Braced initialisers are evaluated from left to right, so v->Path() is read before v is moved
    // into the last member. Moving `mounted` ahead of `dir` in the struct would break this.
    Volume mounted{kxtest::VolumeKindName(kind), v->Path(), kind == ScratchVolume::Kind::kTmpfs, nullptr,
                   std::move(v)};
    out.push_back(std::move(mounted));
  }
  return out;
}

// Printed rather than raised as a gtest skip: the volumes that did mount were tested, and their
// result has to count.
void ReportSkipped(const std::vector<std::string>& skipped) {
  for (const std::string& why : skipped) std::printf("[ skipped volume ] %s\n", why.c_str());
}

// Runs `work` in a forked child that has become `user` and returns what it returned (or
// "child failed" when it could not switch or died).
std::string RunInChildAs(const kxtest::TestUser& user, const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed: no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Stays the result when one of the three switches below fails. The child then still exits with
    // 0, and the parent returns this text unchanged.
    std::string result = "child failed: cannot become the user";
    // The order matters: supplementary groups and group ids go first, as a process that has given
    // up uid 0 may no longer change them. Setting the real, effective and saved ids together
    // leaves no way back to root.
    if (setgroups(0, nullptr) == 0 && setresgid(user.Gid(), user.Gid(), user.Gid()) == 0 &&
        setresuid(user.Uid(), user.Uid(), user.Uid()) == 0) {
      result = work();
    }
    if (write(fds[1], result.data(), result.size()) != static_cast<ssize_t>(result.size())) _exit(1);
    // _exit runs no exit handlers and flushes no stdio buffers. Both were copied from the parent
    // by fork, and a normal exit could print buffered test output twice.
    _exit(0);
  }
  // The parent's copy of the write end has to go before the loop, or read would never see the end
  // of the pipe. After a failed fork this was the last writer, so the loop ends at once.
  close(fds[1]);
  std::string result;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block in write, and a parent already waiting for it would hang.
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed: " + result;
  }
  return result;
}

// Returns the path so that a test can create the file and name it in one statement.
std::string MakeFile(const std::string& path, const std::string& bytes = "data") {
  kxtest::WriteFile(path, bytes);
  return path;
}

TEST(DosAttribTest, ValuesParseAndDamagedOnesKeepNothing) {
  // Failing rows cover an empty text, a missing 0x, no digits, bad digits, a number too wide for a
  // DWORD (0x1FFFFFFFF needs 33 bits), and a second field that is empty, negative, trailed by a
  // letter or unknown.
  struct Case {
    std::string text;
    bool ok;
    DWORD bits;
    // Tells a kept creation time of 0 from none at all: \"0x0;created=0\" and \"0x22\" both give
    // creation 0, but only the first has one.
    bool has_creation;
    std::uint64_t creation;
  } cases[] = {
      {"0x22", true, 0x22, false, 0},
      {"0X2", true, 0x2, false, 0},
      {"0x2;created=133500000000000000", true, 0x2, true, 133500000000000000ull},
      {"0x0;created=0", true, 0, true, 0},
      {"", false, 0, false, 0},
      {"22", false, 0, false, 0},
      {"0x", false, 0, false, 0},
      {"0xZZ", false, 0, false, 0},
      {"0x1FFFFFFFF", false, 0, false, 0},
      {"0x2;created=", false, 0, false, 0},
      {"0x2;created=-5", false, 0, false, 0},
      {"0x2;created=12x", false, 0, false, 0},
      {"0x2;other=1", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    DosAttrib value;
    // No row expects 0x77, so a parser that writes the bits before it finds the damage is caught.
    value.bits = 0x77;
    EXPECT_EQ(ParseDosAttrib(c.text, &value), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(value.bits, 0x77u) << c.text << ": a failed parse leaves the value";
      continue;
    }
    EXPECT_EQ(value.bits, c.bits) << c.text;
    EXPECT_EQ(value.has_creation, c.has_creation) << c.text;
    EXPECT_EQ(value.creation, c.creation) << c.text;
    // The round trip compares values and not text, because 0x2 and 0X2 are two spellings of one
    // value.
    DosAttrib again;
    ASSERT_TRUE(ParseDosAttrib(FormatDosAttrib(value), &again));
    EXPECT_EQ(again.bits, value.bits);
    EXPECT_EQ(again.creation, value.creation);
  }
}

// The write field is octal: \"write=20\" is 020, the group's write bit. So 9 is no digit, and
// 17777 needs 13 bits where a mode has 12. The field must also come last, which is why the row
// with created after it fails.
TEST(DosAttribTest, TheWriteBitsReadOnlyTookParseAfterTheOtherFields) {
  const struct {
    const char* text;
    bool ok;
    std::uint32_t write_bits;
  } cases[] = {
      {"0x1;write=222", true, 0222},
      {"0x1;created=5;write=20", true, 020},
      {"0x1;write=9", false, 0},
      {"0x1;write=17777", false, 0},
      {"0x1;write=22;created=5", false, 0},
      {"0x1;write=", false, 0},
  };
  for (const auto& c : cases) {
    DosAttrib value;
    EXPECT_EQ(ParseDosAttrib(c.text, &value), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(value.write_bits, c.write_bits) << c.text;
    // The accepted rows are spelled the way the formatter writes them, so here the text itself has
    // to come back.
    EXPECT_EQ(FormatDosAttrib(value), c.text);
  }
}

// A value that anyone able to write the file may have set is read as outside input: one that
// does not parse keeps nothing, and only the owner's write is taken from the bits kept for read-only;
// both are debug messages naming the file.
class DosAttribDebugTest : public kxtest::DebugMessagesTest {};

// ParseDosAttrib returns the write bits as they stand, while ReadDosAttrib keeps only 0200 of them
// and reports the rest. 4333 holds 0200 and keeps it, with a message; 22 holds only group and
// others and keeps 0, with a message; 200 passes silently.
TEST_F(DosAttribDebugTest, ValuesThisLayerDidNotWriteAreToldAndKeepNothingElse) {
  kxtest::TempDir dir;
  const struct {
    const char* value;
    std::uint32_t bits;
    std::uint32_t write_bits;
    std::string message;  // after the thread id and the file's path
  } cases[] = {
      {"0x2;write=zz", 0, 0, "\"0x2;write=zz\" is not a value this layer reads"},
      {"0x2;write=4333", 0x2, 0200, " (write=4333)"},
      {"0x2;write=22", 0x2, 0, " (write=22)"},
      {"0x2;write=200", 0x2, 0200, ""},
  };
  COptionManager::EnableDebugMessages = 1;
  // Messages() returns everything told so far, so this counts what earlier rows produced.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string path = dir.File("f");
    kxtest::WriteFile(path, "x");
    // The length leaves out the terminating zero, so the stored value is the bare text.
    ASSERT_EQ(setxattr(path.c_str(), kDosAttribName, c.value, std::strlen(c.value), 0), 0);
    DosAttrib read;
    // A damaged value is not a read error: the call still returns 0 and gives empty fields.
    ASSERT_EQ(ReadDosAttrib(path, &read), 0);
    EXPECT_EQ(read.bits, c.bits);
    EXPECT_EQ(read.write_bits, c.write_bits);
    std::vector<std::string> messages = Messages();
    // Drops the messages of earlier rows. What remains belongs to this row alone, and the next
    // line adds just that number to the count.
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(seen));
    seen += messages.size();
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(messages[0].rfind(Tid() + "ignoring ", 0), 0u) << messages[0];
      EXPECT_NE(messages[0].find(std::string(kDosAttribName) + " of " + path), std::string::npos) << messages[0];
      EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
    }
    // The extended attribute goes with the inode, so the next row starts on a fresh file of the
    // same name.
    unlink(path.c_str());
  }
}

// Clearing read-only gives the owner write permission, as on NT, whatever setting it took: the
// group's and others' write (an ACL's mask among them) do not come back, since the kept value
// that would say which they were may have been planted by any writer of the file.
TEST(FileAttributesTest, ClearingReadOnlyGivesTheOwnerWriteAlone) {
  kxtest::TempDir dir;
  // Read-only takes away each write bit, and clearing it adds 0200 alone: 0777 becomes 0555 and
  // then 0755. In the group-only row, 0464 becomes 0444 and then 0644, so the owner ends with a
  // write bit it did not have at the start.
  struct Case {
    const char* name;
    bool directory;
    mode_t mode;
    const char* acl;   // or null
    mode_t read_only;  // the mode while read-only
    mode_t after;      // the mode after the bit is cleared
  } cases[] = {
      {"open-dir", true, 0777, nullptr, 0555, 0755},
      {"file", false, 0664, nullptr, 0444, 0644},
      {"group-only", false, 0464, nullptr, 0444, 0644},
      {"acl", false, 0660, "u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---", 0440, 0640},
      {"was-read-only", false, 0444, nullptr, 0444, 0644},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    if (c.directory) {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else {
      kxtest::WriteFile(path, "x");
    }
    // mkdir and file creation are subject to the umask, so the exact starting mode is set by
    // chmod.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.acl != nullptr) {
      acl_t acl = acl_from_text(c.acl);
      ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
      acl_free(acl);
    }
    // A directory's attributes read back with the directory bit, so it is part of both the request
    // and the expected value.
    const DWORD kind = c.directory ? FILE_ATTRIBUTE_DIRECTORY : 0;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), kind | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.read_only) << c.name;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), kind | FILE_ATTRIBUTE_READONLY));  // again: still kept
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), kind | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), kind | FILE_ATTRIBUTE_HIDDEN) << c.name;
    if (c.acl != nullptr) {
      acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
      // With no prefix and options 0 the text is the bare entries, without notes on effective
      // rights. The entry for nobody still says rw-, but the mask stays at r--, so the cleared
      // read-only bit does not give that user write again.
      char* text = acl_to_any_text(acl, nullptr, ',', 0);
      EXPECT_STREQ(text, "user::rw-,user:nobody:rw-,group::r--,mask::r--,other::---");
      acl_free(text);
      acl_free(acl);
    }
  }
}

TEST(FileTimeTest, SystemTimeConversionsBothWays) {
  struct Case {
    std::uint64_t file_time;
    // The fields run year, month, day of week, day, hour, minute, second, millisecond, with Sunday
    // as 0. {2000, 2, 2, 29, ...} is thus Tuesday the 29th of February.
    SYSTEMTIME st;
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {kFileTimeOfUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // 2000-02-29 12:34:56.789, a Tuesday of a leap year whose century divides by 400.
      {125963012967890000ull, {2000, 2, 2, 29, 12, 34, 56, 789}},
      {130648032000000000ull, {2015, 1, 0, 4, 0, 0, 0, 0}},
      {2650467743999990000ull, {9999, 12, 5, 31, 23, 59, 59, 999}},
  };
  for (const Case& c : cases) {
    SYSTEMTIME st{};
    const FILETIME ft = MakeFileTime(c.file_time);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.file_time;
    // SYSTEMTIME is eight 16-bit words with no padding, so comparing the raw bytes compares every
    // field, the day of week included.
    EXPECT_EQ(std::memcmp(&st, &c.st, sizeof st), 0)
        << c.file_time << " -> " << st.wYear << "-" << st.wMonth << "-" << st.wDay << " dow " << st.wDayOfWeek
        << " " << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &back));
    // Exact because each row is a whole number of milliseconds, that is a multiple of 10000 units
    // of 100 ns.
    EXPECT_EQ(FileTimeValue(back), c.file_time);
  }
  // Sub-millisecond parts are dropped on the way to a SYSTEMTIME.
  SYSTEMTIME st{};
  // 12345 units of 100 ns are 1.2345 ms, of which the 1 remains.
  const FILETIME fine = MakeFileTime(kFileTimeOfUnixEpoch + 12345);
  ASSERT_TRUE(FileTimeToSystemTime(&fine, &st));
  EXPECT_EQ(st.wMilliseconds, 1);
}

TEST(FileTimeTest, OutOfRangeValuesAreRefused) {
  // Each row has one field out of range: a year before the count starts in 1601, February 29 of a
  // common year, month 13, day 0, hour 24, minute 60, second 60, millisecond 1000, and a year too
  // late.
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2001, 2, 0, 29, 0, 0, 0, 0}, {2001, 13, 0, 1, 0, 0, 0, 0},
      {2001, 1, 0, 0, 0, 0, 0, 0},   {2001, 1, 0, 1, 24, 0, 0, 0}, {2001, 1, 0, 1, 0, 60, 0, 0},
      {2001, 1, 0, 1, 0, 0, 60, 0},  {2001, 1, 0, 1, 0, 0, 0, 1000}, {30828, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{7, 7};
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ft.dwLowDateTime, 7u) << "nothing is written on failure";
  }
  // The smallest value with the top bit set, which would be negative as a signed 64-bit count.
  const FILETIME huge = MakeFileTime(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Every attribute set either reads back exactly or is refused with ERROR_NOT_SUPPORTED and leaves
// the file as it was. Silently dropping a bit fails on every volume, and a refusal fails on one
// that keeps metadata.
TEST(FileAttributesTest, BitsAreKeptOrRefusedOnEveryVolume) {
  std::vector<std::string> skipped;
  std::vector<Volume> volumes = Volumes(&skipped);
  const DWORD cases[] = {
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_HIDDEN,
      FILE_ATTRIBUTE_SYSTEM,
      FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE,
      FILE_ATTRIBUTE_NORMAL,
  };
  for (Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    int n = 0;
    for (DWORD bits : cases) {
      // A new file for each set of bits, so that nothing left by one case can make the next one
      // pass.
      const std::string file = MakeFile(v.dir + "/f" + std::to_string(n++));
      ASSERT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
      if (SetFileAttributesA(file.c_str(), bits)) {
        EXPECT_EQ(GetFileAttributesA(file.c_str()), bits) << std::hex << bits;
        // And back to nothing.
        EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
      } else {
        EXPECT_FALSE(v.keeps_metadata) << "refused " << std::hex << bits << ": " << std::dec << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL) << "a refusal changes nothing";
      }
    }
    const std::string dir = v.dir + "/dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // With nothing kept, a directory reads as the directory bit alone; FILE_ATTRIBUTE_NORMAL is
    // for files without any other bit.
    EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    if (v.keeps_metadata) {
      EXPECT_TRUE(SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
      EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    }
  }
  ReportSkipped(skipped);
}

TEST(FileAttributesTest, BadRequestsFailClearly) {
  kxtest::TempDir dir;
  const std::string file = MakeFile(dir.File("f"));
  // Bits that are not set this way (sparse, reparse point, compressed) are passed over.
  EXPECT_TRUE(SetFileAttributesA(file.c_str(), 0x200 | 0x400 | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_HIDDEN));
  // HIDDEN came through although it was asked for together with bits that are passed over, so such
  // bits do not fail the call.
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesA(dir.File("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetFileAttributesA(dir.File("missing").c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A damaged extended attribute reads as nothing kept.
  ASSERT_EQ(setxattr(file.c_str(), kDosAttribName, "junk", 4, 0), 0);
  // The junk replaced the value that held HIDDEN, so the file reads as normal. The next call shows
  // that a damaged value does not stand in the way of writing a new one.
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

// The machine's file system may or may not support the flag, so either outcome is accepted there
// as long as the calls agree with each other. The other two volumes have to refuse.
TEST(FileCompressionTest, FlagFollowsTheVolume) {
  std::vector<std::string> skipped;
  std::vector<Volume> volumes = Volumes(&skipped);
  for (Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string file = MakeFile(v.dir + "/c");
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned = 99;
    const BOOL set = FileCompressionControl(fd, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned);
    // Saved now, as the query below may replace the thread's last error.
    const DWORD set_error = GetLastError();
    // Holds neither format that is expected, so a query that succeeds without writing its answer
    // is noticed.
    USHORT now = 77;
    const BOOL got = FileCompressionControl(fd, FSCTL_GET_COMPRESSION, nullptr, 0, &now, sizeof now, &returned);
    if (set) {
      ASSERT_TRUE(got);
      // The request was for the default format; the query names the one in effect.
      EXPECT_EQ(now, COMPRESSION_FORMAT_LZNT1);
      EXPECT_EQ(returned, sizeof now);
      EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_COMPRESSED);
      format = COMPRESSION_FORMAT_NONE;
      EXPECT_TRUE(FileCompressionControl(fd, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, nullptr));
      EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    } else {
      EXPECT_EQ(set_error, ERROR_INVALID_FUNCTION) << "a volume without the flag";
      EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    }
    if (v.name != "machine") { EXPECT_FALSE(set) << "tmpfs and FAT keep no compression flag"; }
    // An unknown format gives ERROR_INVALID_PARAMETER on each volume, also where setting a valid
    // one gives ERROR_INVALID_FUNCTION. The argument is therefore judged before the volume.
    format = 9;
    EXPECT_FALSE(FileCompressionControl(fd, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The answer is a two-byte USHORT and the buffer is given as one byte.
    EXPECT_FALSE(FileCompressionControl(fd, FSCTL_GET_COMPRESSION, nullptr, 0, &now, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    close(fd);
  }
  ReportSkipped(skipped);
}

TEST(FileTimesTest, TimesSetThroughAHandleReadBack) {
  std::vector<std::string> skipped;
  std::vector<Volume> volumes = Volumes(&skipped);
  // 2019-06-15 10:20:30 UTC, with 0.4 s; creation a year before.
  const std::uint64_t written = 132050676304000000ull;
  // In units of 100 ns, 36000000000 is one hour and the 315360000000000 below is 365 days. Three
  // different times show up any two that get swapped.
  const std::uint64_t accessed = written + 36000000000ull;
  const std::uint64_t created = written - 315360000000000ull;
  for (Volume& v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string file = MakeFile(v.dir + "/t");
    Handle h(file);
    ASSERT_NE(h.get(), nullptr);
    const FILETIME c = MakeFileTime(created), a = MakeFileTime(accessed), w = MakeFileTime(written);
    ASSERT_TRUE(SetFileTime(h.get(), &c, &a, &w)) << GetLastError();
    FILETIME gc{}, ga{}, gw{};
    ASSERT_TRUE(GetFileTime(h.get(), &gc, &ga, &gw));
    if (v.keeps_metadata) {
      EXPECT_EQ(FileTimeValue(gw), written);
      EXPECT_EQ(FileTimeValue(ga), accessed);
      EXPECT_EQ(FileTimeValue(gc), created) << "the creation time is kept beside the inode";
    } else {
      // FAT keeps write times to 2 seconds and access times to the day.
      const std::int64_t delta = static_cast<std::int64_t>(FileTimeValue(gw) - written);
      // The unsigned difference wraps when the time read is earlier than the one written, and the
      // cast turns it into a small negative number. The limit of 20000000 units is 2 seconds.
      EXPECT_LT(delta < 0 ? -delta : delta, 20000000);
    }
    // A null pointer keeps that time.
    const FILETIME later = MakeFileTime(written + 100000000ull);
    ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &later));
    // The getter takes null as well, for a time the caller does not want.
    ASSERT_TRUE(GetFileTime(h.get(), &gc, &ga, nullptr));
    if (v.keeps_metadata) {
      EXPECT_EQ(FileTimeValue(ga), accessed);
      EXPECT_EQ(FileTimeValue(gc), created);
    }
  }
  ReportSkipped(skipped);
  // A number the handle table did not give out; the handle is refused even though all three times
  // are null.
  EXPECT_FALSE(SetFileTime(reinterpret_cast<HANDLE>(0x7777), nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A record with all three parts and both ACLs. It has five access and three default entries, and
// the size check of the next test counts on these eight.
FileSecurity SampleSecurity() {
  FileSecurity s;
  s.parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  s.owner = 1000;
  s.group = 100;
  s.mode = 02750;
  // The named user makes a mask entry necessary, and the entries agree with mode 02750: owner 7,
  // mask 5 in the group's place, others 0. The default list names nobody and needs no mask.
  s.access = {{ACL_USER_OBJ, 7, kNoQualifier}, {ACL_USER, 5, 1001}, {ACL_GROUP_OBJ, 5, kNoQualifier},
              {ACL_MASK, 5, kNoQualifier}, {ACL_OTHER, 0, kNoQualifier}};
  s.defaults = {{ACL_USER_OBJ, 7, kNoQualifier}, {ACL_GROUP_OBJ, 5, kNoQualifier}, {ACL_OTHER, 0, kNoQualifier}};
  return s;
}

TEST(FileSecurityTest, RecordsDecodeToWhatWasEncoded) {
  const FileSecurity s = SampleSecurity();
  const std::string bytes = EncodeFileSecurity(s);
  ASSERT_EQ(bytes.size(), kFileSecurityHeaderSize + 8 * kFileSecurityEntrySize);
  EXPECT_EQ(FileSecurityLength(bytes.data(), static_cast<DWORD>(bytes.size())), bytes.size());
  FileSecurity back;
  ASSERT_TRUE(DecodeFileSecurity(bytes.data(), static_cast<DWORD>(bytes.size()), &back));
  EXPECT_EQ(back, s);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), SECURITY_DESCRIPTOR_REVISION);
  // The control word is little-endian at bytes 2 and 3. SE_SELF_RELATIVE (0x8000) and
  // SE_DACL_PRESENT (0x0004) make 0x8004, so byte 2 is 0x04 and byte 3 is 0x80.
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]) << 8 | static_cast<unsigned char>(bytes[2]),
            SE_SELF_RELATIVE | SE_DACL_PRESENT);
}

TEST(FileSecurityTest, DamagedRecordsAreRefused) {
  const std::string good = EncodeFileSecurity(SampleSecurity());
  // Copies the good record and changes a single byte, so each refusal has one cause.
  auto with = [&](size_t at, unsigned char byte) {
    std::string b = good;
    b[at] = static_cast<char>(byte);
    return b;
  };
  // The offsets follow the encoded layout and must move with it. For example, mode 02750 is 0x05E8
  // with its high byte at 21; 0x10 there makes 0x10E8, above the limit of 0x0FFF. Tag 0x40 is the
  // first bit after the known ACL tags, and permission 8 is the first beyond rwx.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut", good.substr(0, kFileSecurityHeaderSize - 1)},
      {"an entry cut", good.substr(0, good.size() - 1)},
      {"bytes beyond the record", good + "x"},
      {"wrong magic", with(4, 'X')},
      {"wrong revision", with(0, 2)},
      {"control without the DACL", with(2, 0)},
      {"unknown part", with(8, 0x17)},
      {"mode beyond 07777", with(21, 0x10)},
      {"more access entries than bytes", with(24, 9)},
      {"unknown tag", with(kFileSecurityHeaderSize, 0x40)},
      {"unknown permission", with(kFileSecurityHeaderSize + 2, 8)},
      {"qualifier on the owner entry", with(kFileSecurityHeaderSize + 4, 1)},
  };
  for (const Case& c : cases) {
    FileSecurity out;
    // A mark that has to survive: a refused record leaves the output untouched.
    out.owner = 4242;
    EXPECT_FALSE(DecodeFileSecurity(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &out)) << c.what;
    EXPECT_EQ(out.owner, 4242u) << c.what;
  }
}

TEST(FileSecurityTest, DescriptorWithAclsMovesBetweenFiles) {
  std::vector<std::string> skipped;
  std::vector<Volume> volumes = Volumes(&skipped);
  for (Volume& v : volumes) {
    if (!v.keeps_metadata) continue;
    SCOPED_TRACE(v.name);
    const std::string from = v.dir + "/from", to = v.dir + "/to";
    // Directories, because only they can carry a default ACL. The target starts with another mode
    // and no ACLs, so the equality checked later can only come from the call.
    ASSERT_EQ(mkdir(from.c_str(), 0750), 0);
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    SetAcl(from, ACL_TYPE_ACCESS, "u::rwx,u:nobody:r-x,u:daemon:rwx,g::r-x,g:adm:r--,m::rwx,o::---");
    SetAcl(from, ACL_TYPE_DEFAULT, "u::rwx,u:nobody:rw-,g::r-x,m::rwx,o::---");
    Handle source(from), target(to);
    DWORD needed = 0;
    // 15 is the owner, group, DACL and SACL bits (1, 2, 4, 8) together. Calling without a buffer
    // fails on purpose and gives the size to allocate.
    EXPECT_FALSE(GetKernelObjectSecurity(source.get(), 15, nullptr, 0, &needed));
    ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string sd(needed, '\0');
    ASSERT_TRUE(GetKernelObjectSecurity(source.get(), 15, sd.data(), needed, &needed));
    NtDescriptor decoded;
    ASSERT_TRUE(DecodeNtDescriptor(sd.data(), needed, &decoded));
    // Stops before the entries are counted through a missing DACL. Of the count below, the access
    // ACL gives five and the default ACL three; the masks and the empty entries for others add
    // none.
    ASSERT_TRUE(decoded.dacl);
    // Owner, nobody, daemon, group, adm; inheritable CREATOR OWNER, nobody, CREATOR GROUP.
    EXPECT_EQ(decoded.dacl->aces.size(), 8u);

    ASSERT_TRUE(SetKernelObjectSecurity(target.get(), 15, sd.data())) << GetLastError();
    EXPECT_EQ(AclText(to, ACL_TYPE_ACCESS), AclText(from, ACL_TYPE_ACCESS));
    EXPECT_EQ(AclText(to, ACL_TYPE_DEFAULT), AclText(from, ACL_TYPE_DEFAULT));
    std::string again(needed, '\0');
    ASSERT_TRUE(GetKernelObjectSecurity(target.get(), 15, again.data(), needed, &needed));
    EXPECT_EQ(again, sd) << "the same metadata gives the same bytes";

    // Applying a plain descriptor takes the ACLs away again.
    const std::string plain_dir = v.dir + "/plain";
    ASSERT_EQ(mkdir(plain_dir.c_str(), 0711), 0);
    Handle plain(plain_dir);
    // Either outcome will do, as only the size in `needed` is wanted here.
    ASSERT_TRUE(GetKernelObjectSecurity(plain.get(), 15, nullptr, 0, &needed) || GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    std::string plain_sd(needed, '\0');
    ASSERT_TRUE(GetKernelObjectSecurity(plain.get(), 15, plain_sd.data(), needed, &needed));
    // Goes to the target that still has both ACLs, so the checks below show that they are removed
    // and not merely left unset.
    ASSERT_TRUE(SetKernelObjectSecurity(target.get(), 15, plain_sd.data())) << GetLastError();
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    // Zero means that nothing is left beyond the three entries a mode expresses, and no default
    // ACL on the directory either.
    EXPECT_EQ(acl_extended_file(to.c_str()), 0) << AclText(to, ACL_TYPE_ACCESS);
  }
  ReportSkipped(skipped);
}

TEST(FileSecurityTest, DamagedDescriptorsChangeNothing) {
  kxtest::TempDir dir;
  const std::string file = MakeFile(dir.File("f"));
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  NtDescriptor d;
  std::string error;
  ASSERT_TRUE(ParseSddl("O:S-1-22-1-0G:S-1-22-2-0D:(A;;FA;;;S-1-22-1-0)(D;;FW;;;WD)(A;;FR;;;WD)", &d, &error)) << error;
  const std::string good = EncodeNtDescriptor(d);
  // Header 20, owner 20..36, group 36..52, DACL 52: its header, then ACEs of 8 + 16 bytes.
  auto with = [&](size_t at, std::initializer_list<unsigned char> bytes) {
    std::string out = good;
    size_t i = at;
    for (unsigned char b : bytes) out[i++] = static_cast<char>(b);
    return out;
  };
  // The first ACE starts at 60, with its type at 60, its size of 24 at 62 and its SID at 68. The
  // two ACEs for everyone have a 12-byte SID and take 20 bytes each, so the ACL size at 54 is 8 +
  // 24 + 20 + 20 = 72, and the whole descriptor has 124 bytes.
  const struct {
    const char* what;
    std::string bytes;
    bool sized_only = false;  // damage that only a size can tell: the caller's memory goes on
  } cases[] = {
      {"revision 2", with(0, {2})},
      {"not self-relative", with(3, {0x00})},
      {"owner offset beyond the bytes", with(4, {0x00, 0x10})},
      {"owner offset inside the header", with(4, {8})},
      {"owner offset not aligned", with(4, {21})},
      {"group offset beyond the bytes", with(8, {0xF0, 0xFF, 0xFF, 0x7F})},
      {"DACL offset beyond the bytes", with(16, {0x00, 0x01})},
      {"SACL offset without SE_SACL_PRESENT", with(12, {52})},
      {"SID of 16 sub-authorities", with(21, {16})},
      {"SID revision 2", with(20, {2})},
      {"ACL revision 3", with(52, {3})},
      {"ACL larger than the bytes", with(54, {0xFC, 0x00}), true},
      {"ACL counting one ACE more", with(56, {4})},
      {"ACE size beyond its ACL", with(62, {0xF0})},
      {"ACE size longer than its SID", with(62, {28})},
      {"ACE size shorter than its SID", with(62, {20})},
      {"ACE size zero", with(62, {0})},
      {"ACE of an object type", with(60, {5})},
      {"audit ACE in a DACL", with(60, {SYSTEM_AUDIT_ACE_TYPE})},
  };
  Handle h(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NtDescriptor out;
    EXPECT_FALSE(DecodeNtDescriptor(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &out));
    EXPECT_EQ(SecurityDescriptorLength(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), 0u);
    // SetKernelObjectSecurity gets a pointer without a length. An ACL size of 252 is impossible in
    // 124 bytes but fits the padded buffer, so that row can be refused only by the calls that are
    // told the size.
    if (c.sized_only) continue;
    std::string buffer = c.bytes;
    buffer.resize(buffer.size() + 4096, '\0');  // whatever the header claims, it reads within
    EXPECT_FALSE(SetKernelObjectSecurity(h.get(), 15, buffer.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
  }
  // Every truncation of a good descriptor is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    NtDescriptor out;
    EXPECT_FALSE(DecodeNtDescriptor(good.data(), static_cast<DWORD>(n), &out)) << n << " bytes";
  }
  // The undamaged bytes do decode, so the refusals above come from the damage and not from the
  // base descriptor.
  NtDescriptor back;
  ASSERT_TRUE(DecodeNtDescriptor(good.data(), static_cast<DWORD>(good.size()), &back));
  EXPECT_EQ(back, d);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "nothing was changed";
}

TEST(FileSecurityTest, FatVolumeRefusesWhatItCannotKeep) {
  std::string why;
  std::unique_ptr<ScratchVolume> fat = ScratchVolume::Mount(ScratchVolume::Kind::kFat, &why);
  if (!fat) GTEST_SKIP() << why;
  const std::string file = MakeFile(fat->File("f"));
  Handle h(file);
  DWORD needed = 0;
  // The result is ignored: the call is made for the size, and the one below is checked.
  GetKernelObjectSecurity(h.get(), 15, nullptr, 0, &needed);
  std::string sd(needed, '\0');
  ASSERT_TRUE(GetKernelObjectSecurity(h.get(), 15, sd.data(), needed, &needed)) << GetLastError();
  EXPECT_TRUE(SetKernelObjectSecurity(h.get(), 15, sd.data())) << "the file's own descriptor applies: "
                                                              << GetLastError();
  // A named user needs an ACL, which FAT cannot keep.
  NtDescriptor with_acl;
  // Starts from the descriptor the volume just accepted and adds one ACE, so the refusal is due to
  // the named user alone.
  ASSERT_TRUE(DecodeNtDescriptor(sd.data(), needed, &with_acl));
  with_acl.dacl->aces.push_back(NtAce{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, UnixUserSid(65534)});
  const std::string bytes = EncodeNtDescriptor(with_acl);
  EXPECT_FALSE(SetKernelObjectSecurity(h.get(), 15, const_cast<char*>(bytes.data())));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(FileSecurityTest, UnprivilegedCallerAppliesWhatItMayAndReportsTheRest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
  auto user = std::make_unique<kxtest::TestUser>("attrs");
  if (!user->Ok()) GTEST_SKIP() << user->Error();
  kxtest::TempDir dir;
  // The test user has to be able to pass through the directory to reach the file.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string mine = MakeFile(dir.File("mine"));
  ASSERT_EQ(chown(mine.c_str(), user->Uid(), user->Gid()), 0);
  const std::string model = MakeFile(dir.File("model"));
  // The ACL the DACL below should produce on a file owned by the test user: that user's ACE
  // becomes the owner entry, nobody becomes a named entry under a mask, and the group gets nothing
  // because no ACE names it.
  SetAcl(model, ACL_TYPE_ACCESS, "u::rw-,u:nobody:r--,g::---,m::r--,o::r--");

  // Root as owner, the user's own ACE read-write, nobody and everyone read.
  NtDescriptor d;
  std::string error;
  const std::string uid = std::to_string(user->Uid());
  ASSERT_TRUE(ParseSddl("O:S-1-22-1-0G:S-1-22-2-" + std::to_string(user->Gid()) + "D:(A;;FR;;;S-1-22-1-65534)(A;;0x12019f;;;S-1-22-1-" +
                            uid + ")(A;;FR;;;WD)",
                        &d, &error))
      << error;
  std::string sd = EncodeNtDescriptor(d);

  const std::string result = RunInChildAs(*user, [&]() -> std::string {
    // Opened inside the child, so the file is opened with the user's own rights and not root's.
    Handle h(mine);
    if (h.get() == nullptr) return "cannot open";
    if (SetKernelObjectSecurity(h.get(), 15, sd.data())) return "applied an owner it may not give";
    std::string out = std::to_string(GetLastError());
    // Mode and ACL are the caller's own to set: applied anyway.
    if (!SetKernelObjectSecurity(h.get(), DACL_SECURITY_INFORMATION, sd.data())) {
      // Text is added only on failure, so the expected string has no \" dacl\" or \" attrib\" part
      // and an unexpected one shows its error code.
      out += " dacl " + std::to_string(GetLastError());
    }
    // Attribute bits on a read-only file of one's own: the mode goes first.
    SetFileAttributesA(mine.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // At this point the file's mode has no write bit, and a user attribute can be written only
    // with write permission on the file. The mode therefore has to be restored before the bits are
    // stored.
    if (!SetFileAttributesA(mine.c_str(), FILE_ATTRIBUTE_ARCHIVE)) out += " attrib " + std::to_string(GetLastError());
    out += " bits " + std::to_string(GetFileAttributesA(mine.c_str()));
    return out;
  });
  EXPECT_EQ(result, std::to_string(ERROR_PRIVILEGE_NOT_HELD) + " bits " + std::to_string(FILE_ATTRIBUTE_ARCHIVE));
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user->Uid()) << "the owner stays";
  // Still equal after read-only was set and cleared, because in this ACL only the owner has write,
  // the one permission that clearing brings back.
  EXPECT_EQ(AclText(mine, ACL_TYPE_ACCESS), AclText(model, ACL_TYPE_ACCESS)) << "the ACL was applied";

  Handle mine_h(mine);
  // The same bytes that the user could not apply in full, now applied by root, owner included.
  ASSERT_TRUE(SetKernelObjectSecurity(mine_h.get(), 15, sd.data())) << GetLastError();
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "root gives the owner";
  EXPECT_EQ(st.st_gid, user->Gid());
}

// Root keeps the descriptor it applied; a user reading the same file gets the one its host
// metadata gives, as the kept copy is root's alone.
TEST(FileSecurityTest, OnlyRootReadsTheKeptDescriptor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
  auto user = std::make_unique<kxtest::TestUser>("ntread");
  if (!user->Ok()) GTEST_SKIP() << user->Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string file = MakeFile(dir.File("kept"));
  NtDescriptor d;
  std::string error;
  ASSERT_TRUE(ParseSddl("O:S-1-22-1-0G:S-1-22-2-0D:P(A;;FA;;;S-1-22-1-0)(A;;FR;;;WD)", &d, &error)) << error;
  std::string applied = EncodeNtDescriptor(d);
  Handle h(file);
  ASSERT_TRUE(SetKernelObjectSecurity(h.get(), 15, applied.data())) << GetLastError();
  // Opens the file anew on each call, so the same steps run with root's rights here and with the
  // user's in the child. Errors come back as text, which is all the child can return.
  auto read = [&file]() -> std::string {
    Handle mine(file);
    DWORD needed = 0;
    GetKernelObjectSecurity(mine.get(), 15, nullptr, 0, &needed);
    std::string sd(needed, '\0');
    if (!GetKernelObjectSecurity(mine.get(), 15, sd.data(), needed, &needed)) return "error " + std::to_string(GetLastError());
    NtDescriptor out;
    return DecodeNtDescriptor(sd.data(), needed, &out) ? FormatSddl(out) : "not a descriptor";
  };
  EXPECT_EQ(read(), "O:S-1-22-1-0G:S-1-22-2-0D:P(A;;FA;;;S-1-22-1-0)(A;;FR;;;WD)");
  // Built from mode and owner, the answer has lost the P flag, and the owner's rights are 0x1e01ff
  // instead of FA, which is 0x1f01ff: the difference, 0x10000, is DELETE.
  EXPECT_EQ(RunInChildAs(*user, read), "O:S-1-22-1-0G:S-1-22-2-0D:(A;;0x1e01ff;;;S-1-22-1-0)(A;;FR;;;WD)");
}

}  // namespace
