// The attributes database: records kept for the file they were stored for, use count and
// messages, damaged and foreign files, and writers in several processes with one killed among
// them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/option_manager.h"
#include "fs/attribute.h"
#include "fs/attribute_stream_form.h"
#include "fs/attributes_db.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "platform/prefix.h"
#include "tests/fs/sample_records.h"
#include "tests/log/spawn.h"
#include "tests/support/debug_messages.h"
#include "tests/support/test_support.h"
#include "thread/qor_thread.h"

namespace {

using kxtest::SampleKey;
using kxtest::SampleRecord;
using kxtest::SameRecord;

std::unique_ptr<CNTAttribute> AsNT(std::unique_ptr<CAttribute> got) {
  CNTAttribute* nt = dynamic_cast<CNTAttribute*>(got.get());
  if (nt != nullptr) got.release();
  return std::unique_ptr<CNTAttribute>(nt);
}

std::unique_ptr<CNTAttribute> GetNT(const std::string& path, const FileIdentity& identity) {
  std::unique_ptr<CAttribute> got;
  CAttributesDB::m_eFind(path, identity, &got);
  return AsNT(std::move(got));
}

std::unique_ptr<CNTAttribute> GetNT(const std::string& path) {
  return AsNT(std::unique_ptr<CAttribute>(CAttributesDB::m_pGet(path)));
}

constexpr FileIdentity kStoredFor{1, 2, 3, 4};

// A database opened for the life of the object, however the test ends.
struct OpenDatabase {
  explicit OpenDatabase(const char* name) : ok(db.m_bInit(name)) {}
  ~OpenDatabase() {
    if (ok) db.m_bClose();
  }
  CAttributesDB db;
  bool ok;
};

TEST(AttributesDBTest, RecordsAreKeptForTheFileTheyWereStoredFor) {
  CAttributesDB db;
  ASSERT_TRUE(db.m_bInit("records.db")) << CAttributesDB::LastError();
  const std::string path = "C:\\Data\\File.txt";
  std::unique_ptr<CAttribute> none;
  EXPECT_EQ(CAttributesDB::m_eFind(path, kStoredFor, &none), CAttributesDB::Lookup::kNone);
  ASSERT_TRUE(CAttributesDB::m_bSet(path, SampleRecord(1, 5), kStoredFor)) << CAttributesDB::LastError();
  std::unique_ptr<CNTAttribute> got = GetNT(path, kStoredFor);
  ASSERT_TRUE(got);
  EXPECT_TRUE(SameRecord(*got, SampleRecord(1, 5)));

  // One file, one key, however it is named; another name or another file finds nothing.
  const std::string host = Prefix::Get()->Path("drive_c/Data/File.txt");
  struct Case {
    std::string path;
    FileIdentity identity;
    bool found;
  } cases[] = {
      {"C:\\Data\\.\\sub\\..\\File.txt", kStoredFor, true},
      {"c:/Data//File.txt", kStoredFor, true},
      {host, kStoredFor, true},
      {"c:\\data\\file.txt", kStoredFor, false},  // host names are case-sensitive
      {path, {1, 9, 3, 4}, false},                // another inode: another file
      {path, {7, 2, 3, 4}, false},                // another device
      {path, {1, 2, 3, 5}, false},                // another mount (FAT numbers inodes afresh)
      {path, {1, 2, 4, 4}, false},                // the file changed after the record was stored
  };
  for (const Case& c : cases) {
    std::unique_ptr<CAttribute> found;
    EXPECT_EQ(CAttributesDB::m_eFind(c.path, c.identity, &found),
              c.found ? CAttributesDB::Lookup::kFound : CAttributesDB::Lookup::kNone)
        << c.path << " " << c.identity.inode;
  }

  ASSERT_TRUE(CAttributesDB::m_bSet(path, SampleRecord(2, 6), kStoredFor));
  got = GetNT(path, kStoredFor);
  ASSERT_TRUE(got);
  EXPECT_TRUE(SameRecord(*got, SampleRecord(2, 6))) << "a second set replaces";

  // A relative name is the file of that name in the current directory, and no other.
  CAttribute plain;
  plain.m_nSize = 77;
  ASSERT_TRUE(CAttributesDB::m_bSet("plain", plain, kStoredFor));
  std::unique_ptr<CAttribute> back;
  ASSERT_EQ(CAttributesDB::m_eFind(std::filesystem::current_path().string() + "/plain", kStoredFor, &back),
            CAttributesDB::Lookup::kFound);
  EXPECT_EQ(dynamic_cast<CNTAttribute*>(back.get()), nullptr);
  EXPECT_EQ(back->m_nSize, 77u);
  EXPECT_EQ(CAttributesDB::m_eFind("/plain", kStoredFor, &back), CAttributesDB::Lookup::kNone);

  std::ostringstream printed;
  EXPECT_TRUE(db.m_bPrint(printed));
  EXPECT_NE(printed.str().find(host + "\ttype=1\tattributes=0x00000022\tsize=2000006"), std::string::npos)
      << printed.str();
  EXPECT_NE(printed.str().find("/plain\ttype=3"), std::string::npos);

  EXPECT_TRUE(CAttributesDB::m_bDelete(host));
  EXPECT_EQ(GetNT(path, kStoredFor), nullptr);
  EXPECT_TRUE(CAttributesDB::m_bDelete(path)) << "removing what is not there succeeds";
  EXPECT_TRUE(CAttributesDB::m_bFlush()) << CAttributesDB::LastError();
  EXPECT_TRUE(db.m_bClose());
  // After the last close the statics open the database again.
  EXPECT_EQ(CAttributesDB::m_eFind("plain", kStoredFor, &back), CAttributesDB::Lookup::kFound);
  CAttributesDB::m_bDelete("plain");
}

// A record goes with the file it was stored for: a file put in its place with the same size and
// times, or the same file after a change, gets none.
TEST(AttributesDBTest, RecordIsNotHandedToAnotherFileOfTheName) {
  kxtest::TempDir dir;
  const std::string file = dir.File("f");
  kxtest::WriteFile(file, "0123456789");
  ASSERT_TRUE(CAttributesDB::m_bSet(file, SampleRecord(3, 1))) << CAttributesDB::LastError();
  ASSERT_TRUE(GetNT(file));
  EXPECT_TRUE(GetNT(dir.Path() + "/./f")) << "one file, one key";

  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const std::string other = dir.File("other");
  kxtest::WriteFile(other, "0123456789");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
  EXPECT_EQ(GetNT(file), nullptr) << "same name, size and times, another file";

  ASSERT_TRUE(CAttributesDB::m_bSet(file, SampleRecord(3, 2)));
  ASSERT_TRUE(GetNT(file));
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(GetNT(file), nullptr) << "a change after the record was stored";

  EXPECT_FALSE(CAttributesDB::m_bSet(dir.File("missing"), SampleRecord(3, 3))) << "no file, no record";
  EXPECT_EQ(GetNT(dir.File("missing")), nullptr);
  CAttributesDB::m_bDelete(file);
}

// While a set changes a file, the record kept before stays the file's: a look-up that finds it
// marked, for the same mount, device and inode and another change time, binds it to the file as
// it is now. Nothing else is let through, before or after.
TEST(AttributesDBTest, RecordStaysTheFilesWhileASetChangesIt) {
  kxtest::TempDir dir;
  const std::string file = dir.File("f");
  kxtest::WriteFile(file, "0123456789");
  ASSERT_TRUE(CAttributesDB::m_bSet(file, SampleRecord(5, 1))) << CAttributesDB::LastError();
  FileIdentity was;
  ASSERT_TRUE(FileIdentityOfHostPath(file, &was));
  auto with = [&](std::uint64_t device, std::uint64_t inode, std::int64_t changed, std::uint64_t mount) {
    return FileIdentity{device, inode, changed, mount};
  };
  const FileIdentity set_changed_it = with(was.device, was.inode, was.changed + 1, was.mount);

  // Unmarked, a change makes the record another file's.
  std::unique_ptr<CAttribute> got;
  EXPECT_EQ(CAttributesDB::m_eFind(file, set_changed_it, &got), CAttributesDB::Lookup::kNone);

  ASSERT_TRUE(CAttributesDB::m_bBeginChange(file)) << CAttributesDB::LastError();
  ASSERT_TRUE(GetNT(file, was)) << "not changed yet, the file's";
  struct Case {
    const char* what;
    FileIdentity identity;
  } others[] = {
      {"another inode", with(was.device, was.inode + 1, was.changed + 1, was.mount)},
      {"another device", with(was.device + 1, was.inode, was.changed + 1, was.mount)},
      {"another mount", with(was.device, was.inode, was.changed + 1, was.mount + 1)},
  };
  for (const Case& c : others) {
    EXPECT_EQ(CAttributesDB::m_eFind(file, c.identity, &got), CAttributesDB::Lookup::kNone) << c.what;
  }
  std::unique_ptr<CNTAttribute> kept = GetNT(file, set_changed_it);
  ASSERT_TRUE(kept) << "the set's own change: " << CAttributesDB::LastError();
  EXPECT_TRUE(SameRecord(*kept, SampleRecord(5, 1)));
  // Bound to the file as the set left it, the mark gone: a later change is not taken for the set's.
  EXPECT_TRUE(GetNT(file, set_changed_it));
  EXPECT_EQ(GetNT(file, was), nullptr);
  EXPECT_EQ(GetNT(file, with(was.device, was.inode, was.changed + 2, was.mount)), nullptr);

  // The set's own record, once stored, clears the mark.
  ASSERT_TRUE(CAttributesDB::m_bSet(file, SampleRecord(5, 2)));
  ASSERT_TRUE(CAttributesDB::m_bBeginChange(file));
  const FileIdentity stored_for = with(was.device, was.inode, was.changed + 5, was.mount);
  ASSERT_TRUE(CAttributesDB::m_bSet(file, SampleRecord(5, 3), stored_for));
  EXPECT_EQ(GetNT(file, with(was.device, was.inode, was.changed + 6, was.mount)), nullptr);
  kept = GetNT(file, stored_for);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(SameRecord(*kept, SampleRecord(5, 3)));

  // A record that is no longer the file's when the set begins is not marked, so not revived.
  ASSERT_TRUE(CAttributesDB::m_bBeginChange(file));
  EXPECT_EQ(GetNT(file, with(was.device, was.inode, was.changed + 7, was.mount)), nullptr);
  EXPECT_TRUE(CAttributesDB::m_bBeginChange(dir.File("missing"))) << "no file, nothing to mark";
  CAttributesDB::m_bDelete(file);
}

// A database of the second version keeps its records, none of them marked.
TEST(AttributesDBTest, SecondVersionDatabaseKeepsItsRecords) {
  const std::string name = "second-version.db";
  const std::string path = Prefix::Get()->Path(name);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);  // an earlier repetition
  const std::string host = Prefix::Get()->Path("drive_c/old");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  const std::string bytes = AttributeStreamForm(SampleRecord(6, 1));
  const std::string sql =
      "CREATE TABLE attributes(path TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, record BLOB NOT NULL,"
      " device INTEGER NOT NULL, inode INTEGER NOT NULL, changed INTEGER NOT NULL, mount INTEGER NOT NULL);"
      "PRAGMA application_id = 1264075092; PRAGMA user_version = 2";
  ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO attributes VALUES (?, 1, ?, 1, 2, 3, 4)", -1, &st, nullptr), SQLITE_OK);
  sqlite3_bind_text(st, 1, host.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  OpenDatabase db(name.c_str());
  ASSERT_TRUE(db.ok) << CAttributesDB::LastError();
  std::unique_ptr<CNTAttribute> got = GetNT("C:\\old", kStoredFor);
  ASSERT_TRUE(got);
  EXPECT_TRUE(SameRecord(*got, SampleRecord(6, 1)));
  EXPECT_EQ(GetNT("C:\\old", {1, 2, 4, 4}), nullptr) << "unmarked";
}

TEST(AttributesDBTest, BadNamesAndForeignFilesAreRefused) {
  CAttributesDB db;
  const std::int32_t before = CAttributesDB::m_nOpenCnt;
  for (const char* name : {"", ".", "..", "../escape.db", "a/b.db"}) {
    EXPECT_FALSE(db.m_bInit(name)) << name;
    EXPECT_EQ(CAttributesDB::m_nOpenCnt, before) << name;
  }
  const std::string foreign = Prefix::Get()->Path("foreign.db");
  std::filesystem::remove(foreign);  // from an earlier repetition
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_FALSE(db.m_bInit("foreign.db"));
  EXPECT_NE(CAttributesDB::LastError().find(foreign + ": not an attributes database"), std::string::npos)
      << CAttributesDB::LastError();
  EXPECT_FALSE(CAttributesDB::m_bSet("x", CAttribute(), kStoredFor));
  std::unique_ptr<CAttribute> none;
  EXPECT_EQ(CAttributesDB::m_eFind("x", kStoredFor, &none), CAttributesDB::Lookup::kFailed)
      << "a database that cannot be read is a failure, not \"no record\"";
  std::ostringstream printed;
  EXPECT_FALSE(db.m_bPrint(printed));
  // The foreign file is left as it was.
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &other), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM t", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(other);
  ASSERT_TRUE(db.m_bInit(kDefaultAttributesDBName));
  db.m_bClose();
}

TEST(AttributesDBTest, ASecondNameWhileInUseIsRefused) {
  CAttributesDB first;
  CAttributesDB second;
  ASSERT_EQ(CAttributesDB::m_nOpenCnt, 0);
  for (const char* name : {"first.db", "second.db"}) {  // from an earlier repetition
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Prefix::Get()->Path(name) + suffix);
  }
  ASSERT_TRUE(first.m_bInit("first.db")) << CAttributesDB::LastError();
  ASSERT_TRUE(CAttributesDB::m_bSet("kept", SampleRecord(1, 3), kStoredFor)) << CAttributesDB::LastError();
  EXPECT_FALSE(second.m_bInit("second.db"));
  EXPECT_EQ(CAttributesDB::m_nOpenCnt, 1);
  EXPECT_NE(CAttributesDB::LastError().find("the process uses \"first.db\""), std::string::npos)
      << CAttributesDB::LastError();
  // Every user still reads and writes the first file; the second was not made.
  EXPECT_TRUE(GetNT("kept", kStoredFor));
  EXPECT_FALSE(std::filesystem::exists(Prefix::Get()->Path("second.db")));
  // The same name is one more use of the same database.
  ASSERT_TRUE(second.m_bInit("first.db"));
  EXPECT_EQ(CAttributesDB::m_nOpenCnt, 2);
  EXPECT_TRUE(second.m_bClose());
  EXPECT_TRUE(first.m_bClose());
  // Unused, the process may take another file, which does not hold the first's records.
  ASSERT_TRUE(second.m_bInit("second.db")) << CAttributesDB::LastError();
  EXPECT_FALSE(GetNT("kept", kStoredFor));
  EXPECT_TRUE(second.m_bClose());
  ASSERT_TRUE(first.m_bInit(kDefaultAttributesDBName));
  first.m_bClose();
}

TEST(AttributesDBTest, DamagedRecordReadsAsNone) {
  CAttributesDB db;
  ASSERT_TRUE(db.m_bInit("damaged.db"));
  ASSERT_TRUE(CAttributesDB::m_bSet("/victim", SampleRecord(1, 9), kStoredFor));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(Prefix::Get()->Path("damaged.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE attributes SET record = x'0001ffff' WHERE path = '/victim'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  std::unique_ptr<CAttribute> got;
  EXPECT_EQ(CAttributesDB::m_eFind("/victim", kStoredFor, &got), CAttributesDB::Lookup::kFailed);
  EXPECT_EQ(got, nullptr);
  EXPECT_NE(CAttributesDB::LastError().find("the record of /victim is damaged"), std::string::npos);
  db.m_bClose();
}

class AttributesDBMessagesTest : public kxtest::DebugMessagesTest {};

TEST_F(AttributesDBMessagesTest, UseCountAndOperationsAreLogged) {
  const std::string tid = std::to_string(CQORThread::ThisTID()) + ":";
  CAttributesDB db;
  CAttributesDB second;
  ASSERT_EQ(CAttributesDB::m_nOpenCnt, 0);
  ASSERT_TRUE(db.m_bInit(kDefaultAttributesDBName));  // switched off: nothing logged
  db.m_bClose();
  COptionManager::EnableDebugMessages = 1;
  ASSERT_TRUE(db.m_bInit(kDefaultAttributesDBName));
  ASSERT_TRUE(second.m_bInit(kDefaultAttributesDBName));
  CAttributesDB::m_bSet("k", CAttribute(), kStoredFor);
  delete CAttributesDB::m_pGet("k");
  CAttributesDB::m_bDelete("k");
  second.m_bClose();
  db.m_bClose();
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            tid + "InitDB cnt: 0\n", tid + "InitDB cnt: 1\n", tid + "bSET DB: name k",
                            tid + "pGET DB entry for k", tid + "bDELETE k", tid + "m_bClose: 2\n",
                            tid + "m_bClose: 1\n", tid + "DESTRUCTINGBTREE\n"}));
}

TEST(AttributesDBProcessTest, WritersInFourProcessesWithOneKilled) {
  constexpr int kCount = 150;
  // The writers use the prefix's default database; this process reads the same one, whatever
  // database an earlier test named.
  OpenDatabase db(kDefaultAttributesDBName);
  ASSERT_TRUE(db.ok) << CAttributesDB::LastError();
  const std::string child = kxtest::ProgramPath("fs_child");
  std::vector<std::unique_ptr<kxtest::Child>> writers;
  for (int id = 1; id <= 3; ++id) {
    writers.push_back(std::make_unique<kxtest::Child>(child, std::vector<std::string>{"dbwrite", std::to_string(id),
                                                                                     std::to_string(kCount)}));
  }
  kxtest::Child victim(child, {"dbwrite", "4", "0"});
  ASSERT_TRUE(victim.Started());
  // Kill the fourth writer once it has stored a good number, while the others still write.
  std::string line;
  int reported = -1;
  while (reported < 40 && victim.ReadLine(&line)) reported = std::stoi(line);
  victim.Signal(SIGKILL);
  while (victim.ReadLine(&line)) reported = std::stoi(line);
  EXPECT_EQ(victim.Wait(), 128 + SIGKILL);
  for (auto& w : writers) {
    const std::string out = w->ReadAll();
    EXPECT_EQ(w->Wait(), 0) << out;
  }
  for (int id = 1; id <= 3; ++id) {
    for (int i = 0; i < kCount; ++i) {
      std::unique_ptr<CNTAttribute> got = GetNT(SampleKey(id, i), kxtest::SampleIdentity(id, i));
      ASSERT_TRUE(got) << id << "/" << i;
      EXPECT_TRUE(SameRecord(*got, SampleRecord(id, i))) << id << "/" << i;
    }
  }
  ASSERT_GE(reported, 40);
  for (int i = 0; i <= reported + 1; ++i) {
    std::unique_ptr<CNTAttribute> got = GetNT(SampleKey(4, i), kxtest::SampleIdentity(4, i));
    if (i <= reported) {
      ASSERT_TRUE(got) << "reported stored, so kept: " << i;
    }
    if (got) {
      EXPECT_TRUE(SameRecord(*got, SampleRecord(4, i))) << "a kept record is whole: " << i;
    }
  }
}

}  // namespace
