/*
 * Opens a classic-style fstream, which derives from the standard one, on real host files, then
 * compares the stream's state with what is left on disk. Host paths lie in a temporary directory;
 * a drive-form name resolves into the prefix's drive_c. Where content or permissions are checked,
 * the stream is ended or reset first, so its buffer has reached the file. The mode table holds the
 * main rules: which flags create, truncate, append or refuse.
 */
#include "platform/crt/classic_fstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/prefix.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kReadExisting = ios::in | ios::nocreate | ios::binary;  // 0xA1
constexpr int kWriteNew = ios::out | ios::binary;                       // 0x82

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(ClassicFstreamTest, ModeBitsHaveTheirClassicValues) {
  EXPECT_EQ(kReadExisting, 0xA1);
  EXPECT_EQ(kWriteNew, 0x82);
  // The union is compared: 0x5C is 0x40 + 0x10 + 0x08 + 0x04, so the four flags fill these bits
  // between them.
  EXPECT_EQ(ios::ate | ios::app | ios::trunc | ios::noreplace, 0x5C);
}

TEST(ClassicFstreamTest, ReadingAMissingFileFailsAndCreatesNothing) {
  kxtest::TempDir dir;
  // Plain ios::in is listed beside the nocreate mode because in | out does create a missing file,
  // as the table below shows; reading alone must not.
  for (int mode : {kReadExisting, static_cast<int>(ios::in), ios::in | ios::binary}) {
    fstream file(dir.File("missing").c_str(), mode);
    EXPECT_TRUE(file.fail()) << mode;
    EXPECT_FALSE(file.is_open()) << mode;
    EXPECT_FALSE(Exists(dir.File("missing"))) << mode;
  }
}

TEST(ClassicFstreamTest, ReadsAnExistingFileNamedInDriveForm) {
  const std::string host = Prefix::Get()->Path("drive_c/temp/schedule.sts");
  // The length is passed because the second byte is NUL: without it the string would end after one
  // byte.
  kxtest::WriteFile(host, std::string("\x01\x00\x02\xff", 4));
  fstream file("C:\\temp\\schedule.sts", kReadExisting);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(file.host_path(), host);
  char bytes[4];
  file.read(bytes, 4);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x01\x00\x02\xff", 4));
  // Reading exactly four bytes does not reach the end; this fifth read does and sets eof.
  file.get();
  EXPECT_TRUE(file.eof());
}

TEST(ClassicFstreamTest, WritingCreatesOrTruncates) {
  kxtest::TempDir dir;
  // The old content is longer than "XY", so a write without truncation would leave a visible tail.
  kxtest::WriteFile(dir.File("existing"), "a much longer old content");
  for (const char* name : {"existing", "new"}) {
    {
      fstream file(dir.File(name).c_str(), kWriteNew);
      ASSERT_TRUE(file.is_open()) << name;
      file.write("XY", 2);
      EXPECT_TRUE(file.good());
    }
    EXPECT_EQ(kxtest::ReadFile(dir.File(name)), "XY") << name;
  }
}

TEST(ClassicFstreamTest, ModesKeepTheirClassicMeanings) {
  kxtest::TempDir dir;
  struct Case {
    int mode;
    bool exists_before;
    bool opens;
    std::string after;  // content after writing "XY" ("<none>": the file does not exist)
  };
  // Without trunc, in | out overwrites in place, so "XY" over "abcdef" gives "XYcdef", while ate
  // and app write after the old six bytes. A mode with no direction, such as binary alone, opens
  // nothing.
  const std::vector<Case> cases = {
      {ios::out | ios::nocreate, false, false, "<none>"},
      {ios::out | ios::nocreate, true, true, "XY"},
      {ios::out | ios::noreplace, true, false, "abcdef"},
      {ios::out | ios::noreplace, false, true, "XY"},
      {ios::in | ios::out, true, true, "XYcdef"},
      {ios::in | ios::out, false, true, "XY"},
      {ios::in | ios::out | ios::nocreate, false, false, "<none>"},
      {ios::in | ios::out | ios::trunc, true, true, "XY"},
      {ios::out | ios::ate, true, true, "abcdefXY"},
      {ios::app, true, true, "abcdefXY"},
      {ios::app | ios::nocreate, false, false, "<none>"},
      {ios::in | ios::noreplace, true, false, "abcdef"},
      {ios::nocreate | ios::noreplace | ios::out, true, false, "abcdef"},
      {ios::binary, true, false, "abcdef"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own name, so a file left by an earlier one cannot change what
    // exists_before says.
    const std::string path = dir.File("f" + std::to_string(index++));
    if (c.exists_before) kxtest::WriteFile(path, "abcdef");
    {
      fstream file(path.c_str(), c.mode);
      EXPECT_EQ(file.is_open(), c.opens) << "mode " << c.mode;
      EXPECT_EQ(file.fail(), !c.opens) << "mode " << c.mode;
      if (file.is_open()) file.write("XY", 2);
    }
    EXPECT_EQ(Exists(path) ? kxtest::ReadFile(path) : "<none>", c.after) << "mode " << c.mode;
  }
}

TEST(ClassicFstreamTest, WorksThroughTheStandardBase) {
  kxtest::TempDir dir;
  std::unique_ptr<std::fstream> file = std::make_unique<fstream>(dir.File("out").c_str(), kWriteNew);
  ASSERT_TRUE(file->is_open());
  file->write("abc", 3);
  file->flush();
  file.reset();  // deleting through the base closes the file
  EXPECT_EQ(kxtest::ReadFile(dir.File("out")), "abc");
}

TEST(ClassicFstreamTest, CreatesWithTheProtectionGiven) {
  kxtest::TempDir dir;
  // The mask decides which permission bits survive creation, so it is fixed for the two opens.
  // 0600 loses nothing to 022.
  const mode_t old_mask = umask(022);
  {
    fstream file(dir.File("default").c_str(), kWriteNew);
    fstream private_file(dir.File("private").c_str(), kWriteNew, 0600);
  }
  // Restored before the assertions, since a failing ASSERT returns from the test and would leave
  // the mask changed for later ones.
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat(dir.File("default").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(filebuf::openprot));
  ASSERT_EQ(stat(dir.File("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ClassicFstreamTest, BadNamesAndReopeningFail) {
  kxtest::TempDir dir;
  fstream undefined_drive("q:\\temp\\x", kWriteNew);
  EXPECT_TRUE(undefined_drive.fail());
  fstream null_name(nullptr, kWriteNew);
  EXPECT_TRUE(null_name.fail());

  fstream file(dir.File("first").c_str(), kWriteNew);
  ASSERT_TRUE(file.is_open());
  // Opening a stream that is already open must fail before the second name is touched, so no file
  // appears and host_path stays with the first.
  file.open(dir.File("second").c_str(), kWriteNew);
  EXPECT_TRUE(file.fail());
  EXPECT_FALSE(Exists(dir.File("second")));
  EXPECT_EQ(file.host_path(), dir.File("first"));
  file.close();
  EXPECT_EQ(file.host_path(), dir.File("first")) << "kept after close for a flush by name";
}

// A FIFO is refused at once, whatever the mode and however it is named, with nobody at its
// other end: the stream's open would otherwise wait for a partner. A writer then still finds
// no reader there.
TEST(ClassicFstreamTest, AFifoIsRefusedWithoutWaiting) {
  kxtest::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int mode : {kReadExisting, kWriteNew, ios::in | ios::out | ios::binary, ios::app | ios::binary}) {
    fstream by_name(fifo.c_str(), mode);
    EXPECT_TRUE(by_name.fail()) << mode;
    EXPECT_FALSE(by_name.is_open()) << mode;
  }
  // O_NONBLOCK lets this read end open with no writer, giving attach a real FIFO descriptor.
  const int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fstream attached;
  attached.attach(held, kReadExisting);
  EXPECT_TRUE(attached.fail());
  close(held);
  errno = 0;
  // A non-blocking open for writing gives ENXIO only while the FIFO has no reader, so a descriptor
  // leaked by one of the refused streams would make it succeed.
  EXPECT_EQ(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENXIO);
}

}  // namespace
