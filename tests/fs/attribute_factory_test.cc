// Reading records from files and applying them to files: on the machine's volume, a tmpfs and a
// FAT volume, through the attributes database, with another process holding the file, and as
// an unprivileged user.
#include <acl/libacl.h>
#include <grp.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_message.h"
#include "fs/attribute.h"
#include "fs/attribute_factory.h"
#include "fs/attributes_db.h"
#include "fs/native_file.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "mem/buffer.h"
#include "mem/mm_allocator.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_security.h"
#include "platform/files/file_times.h"
#include "stream/memory_object_stream.h"
#include "tests/fs/fs_volumes.h"
#include "tests/mem/counting_allocator.h"
#include "tests/support/child_process.h"
#include "tests/support/acl_text.h"
#include "tests/support/test_support.h"

namespace {

using kxtest::AclText;
using kxtest::SetAcl;

using kxtest::TestVolume;

std::unique_ptr<CNTAttribute> Read(const std::string& path, bool from_db = false) {
  std::unique_ptr<CAttribute> got(CQORAttributeFactory::m_GetFromFile(path.c_str(), from_db, true));
  auto* nt = dynamic_cast<CNTAttribute*>(got.get());
  if (nt == nullptr) return nullptr;
  got.release();
  return std::unique_ptr<CNTAttribute>(nt);
}

void SetTimes(const std::string& path, std::uint64_t created, std::uint64_t written) {
  const FILETIME c = MakeFileTime(created), a = MakeFileTime(written + 50000000), w = MakeFileTime(written);
  ASSERT_TRUE(SetHostFileTimes(path, &c, &a, &w));
}

std::string StreamBytes(const CStreamableObject& r) {
  CMemoryObjectStream out;
  out << r;
  return out.Bytes();
}

std::string DescriptorBytes(const CNTAttribute& r) {
  const CBuffer* b = r.Security();
  return b == nullptr ? "" : std::string(static_cast<const char*>(b->Data()), b->Size());
}

// 2021-03-04 05:06:07.890 UTC, and a creation time a week before.
constexpr std::uint64_t kWritten = 132592767678900000ull;
constexpr std::uint64_t kCreated = kWritten - 6048000000000ull;

TEST(AttributeFactoryTest, WholeMetadataMovesToAnotherFileOfTheSameVolume) {
  for (TestVolume& v : kxtest::TestVolumes(false)) {
    SCOPED_TRACE(v.name);
    const std::string from = v.File("from.txt"), to = v.File("to.txt");
    kxtest::WriteFile(from, "0123456789");
    kxtest::WriteFile(to, "0123456789");
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    // Read-only takes the write bits, the mask's too: what it hides from named entries is not
    // in the descriptor, which holds what each one may do.
    SetAcl(from, ACL_TYPE_ACCESS, "u::rw-,u:nobody:r--,u:daemon:r--,g::r--,g:adm:r--,m::rw-,o::---");
    ASSERT_TRUE(SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    SetTimes(from, kCreated, kWritten);

    std::unique_ptr<CNTAttribute> record = Read(from);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->AttributeType(), kAttributeNT);
    EXPECT_EQ(record->m_nFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(record->m_nSize, 10u);
    EXPECT_EQ(record->m_nFSType, FSTYPE_NTFS);
    EXPECT_EQ(record->m_strPath, from);
    EXPECT_EQ(FileTimeValue(FileTimeFromTimeAndDate(record->m_LastWrite)), kWritten);
    EXPECT_EQ(FileTimeValue(FileTimeFromTimeAndDate(record->m_Creation)), kCreated);
    ASSERT_NE(record->Security(), nullptr);

    // Streamed out and back it is the same record with the same descriptor bytes.
    CMemoryObjectStream in(StreamBytes(*record));
    CNTAttribute streamed;
    in >> streamed;
    ASSERT_TRUE(in.Ok());
    EXPECT_TRUE(streamed == *record);
    EXPECT_EQ(DescriptorBytes(streamed), DescriptorBytes(*record));

    EXPECT_EQ(CQORAttributeFactory::m_SetToFile(to.c_str(), streamed, false), 0);
    std::unique_ptr<CNTAttribute> copied = Read(to);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(*copied == *record);
    EXPECT_EQ(DescriptorBytes(*copied), DescriptorBytes(*record));
    EXPECT_EQ(FileTimeValue(FileTimeFromTimeAndDate(copied->m_Creation)), kCreated);
    EXPECT_EQ(AclText(to, ACL_TYPE_ACCESS), AclText(from, ACL_TYPE_ACCESS));
    EXPECT_EQ(CAttributesDB::m_pGet(to), nullptr) << "a volume that holds the metadata needs no database";
  }
}

TEST(AttributeFactoryTest, DirectoryWithADefaultAcl) {
  kxtest::TempDir dir;
  const std::string from = dir.File("d1"), to = dir.File("d2");
  ASSERT_EQ(mkdir(from.c_str(), 0750), 0);
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  SetAcl(from, ACL_TYPE_DEFAULT, "u::rwx,u:nobody:r-x,g::r-x,m::r-x,o::---");
  std::unique_ptr<CNTAttribute> record = Read(from);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->IsDirectory());
  EXPECT_EQ(record->m_nFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(to.c_str(), *record, false), 0);
  EXPECT_EQ(AclText(to, ACL_TYPE_DEFAULT), AclText(from, ACL_TYPE_DEFAULT));
  std::unique_ptr<CNTAttribute> copied = Read(to);
  EXPECT_TRUE(*copied == *record);
}

TEST(AttributeFactoryTest, NtfsRecordOntoFatGoesThroughTheDatabaseAndBack) {
  std::string why;
  std::unique_ptr<kxtest::ScratchVolume> fat = kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kFat, &why);
  if (!fat) GTEST_SKIP() << why;
  kxtest::TempDir dir;
  struct stat fat_st;
  const std::string fat_file = fat->File("copy.txt");
  kxtest::WriteFile(fat_file, "0123456789");
  ASSERT_EQ(stat(fat_file.c_str(), &fat_st), 0);

  // A record whose descriptor the FAT volume can take as it is (owner, group and mode as FAT
  // shows them, no ACL), and one it cannot (a named-user ACL).
  const std::string plain = dir.File("plain.txt"), rich = dir.File("rich.txt");
  for (const std::string& f : {plain, rich}) {
    kxtest::WriteFile(f, "0123456789");
    ASSERT_EQ(chown(f.c_str(), fat_st.st_uid, fat_st.st_gid), 0);
    ASSERT_EQ(chmod(f.c_str(), fat_st.st_mode & 07777), 0);
    ASSERT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    SetTimes(f, kCreated, kWritten);
  }
  SetAcl(rich, ACL_TYPE_ACCESS, "u::rwx,u:nobody:r--,g::---,m::r--,o::---");

  struct Case {
    std::string source;
    int expected;
  } cases[] = {{plain, 0}, {rich, kSetAttrNoSecurity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::unique_ptr<CNTAttribute> record = Read(c.source);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->m_nFSType, FSTYPE_NTFS);
    EXPECT_EQ(CQORAttributeFactory::m_SetToFile(fat_file.c_str(), *record, false), c.expected);
    // The write time reached the FAT file (to its 2 seconds).
    std::unique_ptr<CNTAttribute> on_fat = Read(fat_file);
    ASSERT_TRUE(on_fat);
    EXPECT_EQ(on_fat->m_nFSType, FSTYPE_OTHER);
    EXPECT_TRUE(WriteTimesClose(on_fat->m_LastWrite, record->m_LastWrite));
    // What FAT could not keep is in the database, whole.
    std::unique_ptr<CNTAttribute> kept = Read(fat_file, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->m_nFileAttributes, record->m_nFileAttributes);
    EXPECT_EQ(kept->m_nFSType, FSTYPE_NTFS);
    EXPECT_EQ(DescriptorBytes(*kept), DescriptorBytes(*record));
    EXPECT_EQ(kept->m_Creation, record->m_Creation);
    // Its times are the FAT file's, which keeps write times to 2 seconds.
    EXPECT_TRUE(WriteTimesClose(kept->m_LastWrite, record->m_LastWrite));

    // And back from FAT onto a volume that holds it all: nothing was lost.
    const std::string back = dir.File("back.txt");
    kxtest::WriteFile(back, "0123456789");
    EXPECT_EQ(CQORAttributeFactory::m_SetToFile(back.c_str(), *kept, false), 0);
    std::unique_ptr<CNTAttribute> restored = Read(back);
    EXPECT_EQ(restored->m_nFileAttributes, record->m_nFileAttributes);
    EXPECT_EQ(restored->m_Creation, record->m_Creation);
    EXPECT_EQ(restored->m_LastWrite, kept->m_LastWrite);
    EXPECT_EQ(DescriptorBytes(*restored), DescriptorBytes(*record));
    EXPECT_EQ(AclText(back, ACL_TYPE_ACCESS), AclText(c.source, ACL_TYPE_ACCESS));
    unlink(back.c_str());
  }
  // With the no-database flag nothing is recorded.
  const std::string other = fat->File("other.txt");
  kxtest::WriteFile(other, "x");
  std::unique_ptr<CNTAttribute> record = Read(plain);
  CQORAttributeFactory::m_SetToFile(other.c_str(), *record, true);
  EXPECT_EQ(CAttributesDB::m_pGet(other), nullptr);
}

TEST(AttributeFactoryTest, ResultCodes) {
  kxtest::TempDir dir;
  const std::string file = dir.File("f");
  kxtest::WriteFile(file, "abc");
  std::unique_ptr<CNTAttribute> record = Read(file);
  ASSERT_TRUE(record);

  CNTAttribute without = *record;
  without.SetSecurity(nullptr);
  without.m_nFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(file.c_str(), without, false), kSetAttrNoSecurity)
      << "everything but a descriptor applied";
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_ARCHIVE);

  CNTAttribute foreign = *record;
  CBuffer* nt_descriptor = new CBuffer(20u);
  std::memset(nt_descriptor->Data(), 1, 20);
  foreign.SetSecurity(nt_descriptor);
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(file.c_str(), foreign, false), kSetAttrNoSecurity)
      << "a descriptor of another layout is not applied";

  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(dir.File("missing").c_str(), *record, false), kSetAttrNotFound);
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile((dir.Path() + "/no/such/f").c_str(), *record, false), kSetAttrNotFound);
  CAttribute nothing;
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(dir.File("missing").c_str(), nothing, false), 0)
      << "a record of type 3 applies nothing";

  std::unique_ptr<CAttribute> missing(CQORAttributeFactory::m_GetFromFile(dir.File("missing").c_str(), false, true));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->AttributeType(), kAttributeNone);
  EXPECT_EQ(missing->m_strPath, dir.File("missing"));
}

// The target's own bits do not survive the record's, read-only or not; a link at the name is
// refused before anything changes, dangling or not.
TEST(AttributeFactoryTest, TargetBitsGiveWayAndLinksAreRefused) {
  kxtest::TempDir dir;
  const std::string source = dir.File("source");
  kxtest::WriteFile(source, "abc");
  ASSERT_TRUE(SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_ARCHIVE));
  std::unique_ptr<CNTAttribute> record = Read(source);
  ASSERT_TRUE(record);
  const struct {
    DWORD target;
    DWORD applied;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    const std::string target = dir.File("target");
    kxtest::WriteFile(target, "xyz");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), c.target));
    CNTAttribute applied = *record;
    applied.m_nFileAttributes = c.applied;
    const int result = CQORAttributeFactory::m_SetToFile(target.c_str(), applied, false);
    EXPECT_TRUE(result == kSetAttrOk || result == kSetAttrNoSecurity) << result << " for " << std::hex << c.target;
    EXPECT_EQ(GetFileAttributesA(target.c_str()), c.applied) << std::hex << c.target;
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
  const std::string kept = dir.File("kept");
  kxtest::WriteFile(kept, "kept");
  ASSERT_TRUE(SetFileAttributesA(kept.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(symlink(kept.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("nothing").c_str(), dir.File("dangling").c_str()), 0);
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(dir.File("link").c_str(), *record, false), kSetAttrAttributes);
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(dir.File("dangling").c_str(), *record, false), kSetAttrAttributes);
  EXPECT_EQ(GetFileAttributesA(kept.c_str()), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(kxtest::ReadFile(kept), "kept");
}

class FactoryMessagesTest : public testing::Test {
 protected:
  void SetUp() override { log_ = CLoggingInterface::Make(kLogNoEvent); }
  void TearDown() override {
    DebugMessageSwitch = 0;
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
  }
  std::vector<std::string> Messages(int level) {
    std::vector<std::string> texts;
    LogBufMsg msg;
    log_->SeekOldest();
    while (log_->ReadNextMessage(&msg) == kLogReadMessage) {
      if (msg.level == level) texts.push_back(msg.text);
    }
    return texts;
  }
  CLoggingInterface* log_ = nullptr;
};

TEST_F(FactoryMessagesTest, FileHeldWithoutSharing) {
  kxtest::TempDir dir;
  const std::string held = dir.File("held");
  kxtest::WriteFile(held, "held");
  std::unique_ptr<CNTAttribute> free_record = Read(held);
  kxtest::ChildProcess holder(kxtest::ProgramPath("fs_child"), {"hold", held});
  ASSERT_EQ(holder.ReadLine(), "ready");
  // Opens for attributes and the descriptor alone are not subject to share modes, as on NT: the
  // record is read whole while the other process holds the file.
  std::unique_ptr<CNTAttribute> record = Read(held);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->AttributeType(), kAttributeNT);
  EXPECT_TRUE(*record == *free_record);
  EXPECT_TRUE(Messages(2).empty());
  // Applying needs to write, which the holder's share mode refuses.
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(held.c_str(), *record, false), kSetAttrOpenOrTimes);
  EXPECT_EQ(holder.Finish(), 0);
}

TEST_F(FactoryMessagesTest, DebugMessagesOfApplying) {
  kxtest::TempDir dir;
  const std::string file = dir.File("f");
  kxtest::WriteFile(file, "abc");
  std::unique_ptr<CNTAttribute> record = Read(file);
  record->SetSecurity(nullptr);
  DebugMessageSwitch = 1;
  EXPECT_EQ(CQORAttributeFactory::m_SetToFile(file.c_str(), *record, false), kSetAttrNoSecurity);
  std::unique_ptr<CAttribute> missing(CQORAttributeFactory::m_GetFromFile(dir.File("none").c_str(), false, false));
  const std::vector<std::string> texts = Messages(3);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find(":No ACL for " + file), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find(":Last update time is " + record->m_LastWrite.to_string()), std::string::npos) << texts[1];
  EXPECT_NE(texts[2].find(":Last access time is "), std::string::npos) << texts[2];
  EXPECT_NE(texts[3].find(":QORAttributeFactory:  CreateFile() returned WIN32 error 2\n"), std::string::npos) << texts[3];
}

// Runs work as the user in a forked child; returns its text, or "child failed".
std::string AsUser(const kxtest::TestUser& user, const std::function<std::string()>& work);

TEST(AttributeFactoryUserTest, UnprivilegedCopyAppliesWhatItMayAndSaysWhatNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
  kxtest::TestUser user("attrf");
  if (!user.Ok()) GTEST_SKIP() << user.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  const std::string mine = dir.File("mine"), copy = dir.File("copy"), roots = dir.File("roots");
  for (const std::string& f : {mine, copy, roots}) kxtest::WriteFile(f, "0123");
  ASSERT_EQ(chown(mine.c_str(), user.Uid(), user.Gid()), 0);
  ASSERT_EQ(chown(copy.c_str(), user.Uid(), user.Gid()), 0);
  SetAcl(mine, ACL_TYPE_ACCESS, "u::rw-,u:nobody:r--,g::r--,m::r--,o::r--");
  ASSERT_TRUE(SetFileAttributesA(mine.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  SetTimes(mine, kCreated, kWritten);
  std::unique_ptr<CNTAttribute> root_record = Read(roots);
  const std::string root_bytes = StreamBytes(*root_record);

  const std::string result = AsUser(user, [&]() -> std::string {
    std::unique_ptr<CNTAttribute> r = Read(mine);
    if (!r || r->AttributeType() != kAttributeNT) return "no record";
    std::string out = "own " + std::to_string(CQORAttributeFactory::m_SetToFile(copy.c_str(), *r, false));
    std::unique_ptr<CNTAttribute> again = Read(copy);
    out += *again == *r ? " equal" : " differ";
    CMemoryObjectStream in(root_bytes);
    CNTAttribute theirs;
    in >> theirs;
    out += " root's " + std::to_string(CQORAttributeFactory::m_SetToFile(copy.c_str(), theirs, false));
    return out;
  });
  EXPECT_EQ(result, "own 0 equal root's -24") << "a read-only record applies as its owner; an owner it may not "
                                                  "give is reported";
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.Uid());
}

std::string AsUser(const kxtest::TestUser& user, const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string r = "child failed";
    if (setgroups(0, nullptr) == 0 && setresgid(user.Gid(), user.Gid(), user.Gid()) == 0 &&
        setresuid(user.Uid(), user.Uid(), user.Uid()) == 0) {
      r = work();
    }
    if (write(fds[1], r.data(), r.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

}  // namespace

namespace {

// Refuses every allocation of one size (and, with size 0, the first allocation of any size).
class RefusingAllocator : public kxtest::CountingAllocator {
 public:
  explicit RefusingAllocator(unsigned int refused) : refused_(refused) { fail_next = refused == 0; }
  void* Alloc(unsigned int size) override {
    if (refused_ != 0 && size == refused_) return nullptr;
    return kxtest::CountingAllocator::Alloc(size);
  }

 private:
  unsigned int refused_;
};

class FactoryDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FactoryDeathTest, AllocationFailuresAreLoggedAndEndTheProcess) {
  kxtest::TempDir dir;
  const std::string file = dir.File("f");
  kxtest::WriteFile(file, "abc");
  EXPECT_DEATH(
      {
        CLoggingInterface::Make(kLogConsoleOnly);
        RefusingAllocator refuse_all(0);
        CMM_Allocator::Instance(&refuse_all);
        CQORAttributeFactory::m_GetFromFile(file.c_str(), false, false);
      },
      "QORAttributeFactory failed to allocate NTAttribute");
  // The buffer of the file's descriptor is refused.
  std::string descriptor;
  ASSERT_TRUE(ReadHostDescriptor(file, 15, &descriptor));
  EXPECT_DEATH(
      {
        CLoggingInterface::Make(kLogConsoleOnly);
        RefusingAllocator refuse_descriptor(static_cast<unsigned int>(descriptor.size()));
        CMM_Allocator::Instance(&refuse_descriptor);
        CQORAttributeFactory::m_GetFromFile(file.c_str(), false, false);
      },
      "QORAttributeFactory failed to allocate CBuffer");
}

}  // namespace
