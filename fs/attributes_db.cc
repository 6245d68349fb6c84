#include "fs/attributes_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include "fs/attribute.h"
#include "fs/attribute_stream_form.h"
#include "debug/debug_message.h"
#include "platform/files/file_identity.h"
#include "platform/files/paths.h"
#include "platform/kernel/threads.h"
#include "platform/win_error.h"
#include "platform/prefix.h"

std::atomic<std::int32_t> CAttributesDB::m_nOpenCnt{0};

namespace {

// "KXAT": marks a database as this layer's attributes store.
constexpr int kApplicationId = 0x4B584154;
// Version 1 kept a record's identity (size and write time, which the file's owner can set) in a
// table of its own, written apart from the record; version 2 keeps it in the record's row;
// version 3 adds the mark of a record whose file a set is changing.
constexpr int kSchemaVersion = 3;
constexpr int kFirstSchemaVersion = 1;
constexpr int kSecondSchemaVersion = 2;
// Long enough for many writers at once; past it a writer reports failure.
constexpr int kBusyTimeoutMs = 60000;

constexpr char kSchema[] =
    "CREATE TABLE attributes("
    " path TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " record BLOB NOT NULL,"
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " changed INTEGER NOT NULL,"
    " mount INTEGER NOT NULL,"
    " changing INTEGER NOT NULL DEFAULT 0)";

// A database of the second version: its records and identities hold as they are, none marked.
constexpr char kAddChangingMark[] = "ALTER TABLE attributes ADD COLUMN changing INTEGER NOT NULL DEFAULT 0";

// A database of the first version: its records carry no identity that holds, so none of them
// could be used; they are dropped with the old tables.
constexpr char kDropFirstVersion[] = "DROP TABLE IF EXISTS identities; DROP TABLE IF EXISTS attributes";

bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The process's connection, shared by its threads. A child made by fork opens its own.
struct Store {
  std::mutex mu;
  sqlite3* db = nullptr;
  DWORD pid = 0;
  std::string name = kDefaultAttributesDBName;
  std::string path;
  std::string last_error;

  bool Fail(const std::string& reason) {
    last_error = "attributes database " + path + ": " + reason;
    return false;
  }
  bool FailSqlite() { return Fail(db != nullptr ? sqlite3_errmsg(db) : "cannot open"); }

  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  bool ReadInt(const char* sql, int64_t* out) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
    if (ok) *out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return ok;
  }

  // Runs body (true when it succeeded, its failure told) in one write transaction: committed
  // when it succeeded, else rolled back.
  template <typename Body>
  bool Transact(Body body) {
    if (!Exec("BEGIN IMMEDIATE")) return FailSqlite();
    if (!body()) {
      Exec("ROLLBACK");
      return false;
    }
    if (Exec("COMMIT")) return true;
    FailSqlite();
    Exec("ROLLBACK");
    return false;
  }

  bool StampVersion() {
    const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
    return Exec(stamp.c_str());
  }
  bool Stamp() { return Exec(kSchema) && StampVersion(); }

  // Makes the table in a new file, or checks that the file is this store (bringing one of the
  // first version to this one).
  bool Prepare() {
    return Transact([this] { return CheckOrMake(); });
  }
  bool CheckOrMake() {
    int64_t app = 0, version = 0, tables = 0;
    bool ok = ReadInt("PRAGMA application_id", &app) && ReadInt("PRAGMA user_version", &version) &&
              ReadInt("SELECT count(*) FROM sqlite_master", &tables);
    if (!ok) {
      FailSqlite();
    } else if (app == 0 && tables == 0) {
      ok = Stamp() || FailSqlite();
    } else if (app != kApplicationId) {
      ok = Fail("not an attributes database (a database of something else)");
    } else if (version == kFirstSchemaVersion) {
      ok = (Exec(kDropFirstVersion) && Stamp()) || FailSqlite();
    } else if (version == kSecondSchemaVersion) {
      ok = (Exec(kAddChangingMark) && StampVersion()) || FailSqlite();
    } else if (version != kSchemaVersion) {
      ok = Fail("an attributes database of an unknown version");
    }
    return ok;
  }

  bool Open() {
    if (db != nullptr && pid == GetCurrentProcessId()) return true;
    db = nullptr;  // a connection inherited through fork is left untouched
    std::string error;
    const Prefix* prefix = Prefix::Get(&error);
    if (prefix == nullptr) {
      last_error = error;
      return false;
    }
    path = prefix->Path(name);
    if (const int failure = prefix->CreateDatabaseOnce(path); failure != 0 && failure != EEXIST) {
      return Fail(Prefix::CreateFileFault(failure));
    }
    sqlite3* handle = nullptr;
    // A link in place of the database, which only the prefix's owner could have planted there,
    // is refused: the prefix's own links above it are resolved already.
    if (sqlite3_open_v2(prefix->StorePath(name).c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK) {
      db = handle;
      FailSqlite();
      sqlite3_close(handle);
      db = nullptr;
      return false;
    }
    db = handle;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    int persist = 1;
    sqlite3_file_control(db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (!Prepare()) {
      sqlite3_close(db);
      db = nullptr;
      return false;
    }
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = NORMAL");
    pid = GetCurrentProcessId();
    return true;
  }

  void Close() {
    if (db != nullptr && pid == GetCurrentProcessId()) sqlite3_close(db);
    db = nullptr;
  }
};

Store& TheStore() {
  static Store* store = new Store;  // lives to the end of the process
  return *store;
}

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK; }
  Statement& Text(int i, const std::string& v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Blob(int i, const std::string& v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(st_) : rc_; }
  std::string ColumnBytes(int col) const {
    const void* p = sqlite3_column_blob(st_, col);
    const int n = sqlite3_column_bytes(st_, col);
    return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  int64_t ColumnInt(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_;
};

void Debug(const std::string& text) {
  if (DebugMessagesOn()) WriteDebugMessage(text);
}

}  // namespace

bool CAttributesDB::m_bInit(const std::string& name) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!PlainFileName(name)) {
    store.last_error = "attributes database name \"" + name + "\": not a plain file name";
    return false;
  }
  if (name != store.name) {
    // One database serves the whole process: while it is in use, another name would move every
    // user to another file behind their backs.
    if (m_nOpenCnt.load() > 0) {
      store.last_error = "attributes database \"" + name + "\": the process uses \"" + store.name +
                         "\" (opened " + std::to_string(m_nOpenCnt.load()) + " times); close it first";
      return false;
    }
    store.Close();
    store.name = name;
  }
  if (!store.Open()) return false;
  const std::int32_t before = m_nOpenCnt.fetch_add(1);
  if (DebugMessagesOn()) WriteDebugMessage("InitDB cnt: " + std::to_string(before) + "\n");
  return true;
}

bool CAttributesDB::m_bClose() {
  const std::int32_t before = m_nOpenCnt.fetch_sub(1);
  if (DebugMessagesOn()) WriteDebugMessage("m_bClose: " + std::to_string(before) + "\n");
  if (before - 1 == 0) {
    Debug("DESTRUCTINGBTREE\n");
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mu);
    store.Close();
  }
  return true;
}

namespace {

// The key of a path: the absolute, lexically normal host path of the file it names, so that
// one file has one key however it is named and a relative path never reaches another file's
// record. False when the path names no host file.
bool KeyOf(const std::string& path, std::string* key) {
  std::string host;
  if (!ResolvePath(path, &host)) return false;
  *key = NormalHostPath(host);
  return true;
}

bool FailKey(Store& store, const std::string& path) {
  return store.Fail(path + ": names no host file: " + Win32ErrorText(GetLastError()));
}

// A kept row: the record and the identity of the file it was stored for.
struct Kept {
  int64_t kind = 0;
  std::string bytes;
  FileIdentity identity;
  bool changing = false;  // a set began to change the file and has not stored its record yet
};

// SQLITE_ROW with *kept filled, SQLITE_DONE when no record is kept, else the failure (told).
int ReadKept(Store& store, const std::string& key, Kept* kept) {
  Statement st(store.db,
               "SELECT kind, record, device, inode, changed, mount, changing FROM attributes WHERE path = ?");
  st.Text(1, key);
  const int rc = st.Step();
  if (rc == SQLITE_ROW) {
    kept->kind = st.ColumnInt(0);
    kept->bytes = st.ColumnBytes(1);
    kept->identity = FileIdentity{static_cast<std::uint64_t>(st.ColumnInt(2)),
                                  static_cast<std::uint64_t>(st.ColumnInt(3)), st.ColumnInt(4),
                                  static_cast<std::uint64_t>(st.ColumnInt(5))};
    kept->changing = st.ColumnInt(6) != 0;
  } else if (rc != SQLITE_DONE) {
    store.FailSqlite();
  }
  return rc;
}

enum class Match {
  kOwn,           // stored for this file as it is
  kChangedBySet,  // stored for this file, which a set then changed without storing its record
  kOther,         // another file's, or this one's before a change nobody recorded
};

// Whose a kept record is. Only the change time may differ for a marked record: the mount,
// device and inode still name the very file it was stored for.
Match Judge(const Kept& kept, const FileIdentity& now) {
  if (kept.identity == now) return Match::kOwn;
  const FileIdentity& was = kept.identity;
  const bool same_file = was.device == now.device && was.inode == now.inode && was.mount == now.mount;
  return kept.changing && same_file ? Match::kChangedBySet : Match::kOther;
}

// Sets the change time and the mark of key's row to `changed` and `changing`.
bool Retake(Store& store, const std::string& key, std::int64_t changed, bool changing) {
  Statement st(store.db, "UPDATE attributes SET changed = ?, changing = ? WHERE path = ?");
  st.Int(1, changed).Int(2, changing ? 1 : 0).Text(3, key);
  return st.Step() == SQLITE_DONE || store.FailSqlite();
}

// In one transaction: reads key's row again and, while it is still marked for this file, binds
// it to the identity the file has now and clears the mark. As ReadKept.
int Rebind(Store& store, const std::string& key, const FileIdentity& now, Kept* kept) {
  int rc = SQLITE_ERROR;
  const bool done = store.Transact([&] {
    rc = ReadKept(store, key, kept);
    if (rc == SQLITE_ROW && Judge(*kept, now) == Match::kChangedBySet) {
      if (!Retake(store, key, now.changed, false)) return false;
      kept->identity = now;
      kept->changing = false;
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  });
  return done ? rc : SQLITE_ERROR;
}

}  // namespace

CAttributesDB::Lookup CAttributesDB::m_eFind(const std::string& path, const FileIdentity& identity,
                                             std::unique_ptr<CAttribute>* out) {
  out->reset();
  if (DebugMessagesOn()) WriteDebugMessage("pGET DB entry for " + path);
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  std::string key;
  if (!KeyOf(path, &key)) {
    FailKey(store, path);
    return Lookup::kFailed;
  }
  if (!store.Open()) return Lookup::kFailed;
  Kept kept;
  int rc = ReadKept(store, key, &kept);
  if (rc == SQLITE_ROW && Judge(kept, identity) == Match::kChangedBySet) {
    // A set that began to change this file did not store its record: the one kept before is
    // still the file's, and is bound again to the file as it is now.
    rc = Rebind(store, key, identity, &kept);
  }
  if (rc == SQLITE_DONE) return Lookup::kNone;
  if (rc != SQLITE_ROW) return Lookup::kFailed;
  // A record stored for another file (or for this one before it changed) is not this file's.
  if (Judge(kept, identity) != Match::kOwn) {
    if (DebugMessagesOn()) WriteDebugMessage("Attribute DB entry of another file passed over for " + key);
    return Lookup::kNone;
  }
  out->reset(AttributeFromStreamForm(kept.kind, kept.bytes));
  if (*out) return Lookup::kFound;
  store.Fail("the record of " + key + " is damaged");
  return Lookup::kFailed;
}

CAttributesDB::Lookup CAttributesDB::m_eFind(const std::string& path, std::unique_ptr<CAttribute>* out) {
  out->reset();
  std::string key;
  FileIdentity identity;
  if (!KeyOf(path, &key) || !FileIdentityOfHostPath(key, &identity)) {
    // Without a file there is no record that could be its own.
    if (DebugMessagesOn()) WriteDebugMessage("pGET DB entry for " + path);
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Lookup::kNone;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mu);
    store.Fail(path + ": cannot read what file it is: " + Win32ErrorText(error));
    return Lookup::kFailed;
  }
  return m_eFind(path, identity, out);
}

CAttribute* CAttributesDB::m_pGet(const std::string& path) {
  std::unique_ptr<CAttribute> record;
  m_eFind(path, &record);
  return record.release();
}

bool CAttributesDB::m_bSet(const std::string& path, const CAttribute& record, const FileIdentity& identity) {
  if (DebugMessagesOn()) WriteDebugMessage("bSET DB: name " + path);
  const std::string bytes = AttributeStreamForm(record);
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  std::string key;
  if (!KeyOf(path, &key)) return FailKey(store, path);
  if (!store.Open()) return false;
  // One statement: the record and its identity are stored together, and the mark of a change
  // under way cleared, or nothing is.
  Statement st(store.db,
               "INSERT OR REPLACE INTO attributes(path, kind, record, device, inode, changed, mount, changing)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
  st.Text(1, key)
      .Int(2, record.m_nType)
      .Blob(3, bytes)
      .Int(4, static_cast<int64_t>(identity.device))
      .Int(5, static_cast<int64_t>(identity.inode))
      .Int(6, identity.changed)
      .Int(7, static_cast<int64_t>(identity.mount));
  if (st.Step() != SQLITE_DONE) return store.FailSqlite();
  return true;
}

bool CAttributesDB::m_bSet(const std::string& path, const CAttribute& record) {
  std::string key;
  FileIdentity identity;
  if (!KeyOf(path, &key) || !FileIdentityOfHostPath(key, &identity)) {
    if (DebugMessagesOn()) WriteDebugMessage("bSET DB: name " + path);
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mu);
    return store.Fail(path + ": no file to keep a record for: " + Win32ErrorText(GetLastError()));
  }
  return m_bSet(path, record, identity);
}

bool CAttributesDB::m_bBeginChange(const std::string& path) {
  if (DebugMessagesOn()) WriteDebugMessage("bBEGIN change of " + path);
  std::string key;
  FileIdentity identity;
  if (!KeyOf(path, &key) || !FileIdentityOfHostPath(key, &identity)) {
    // No file: nothing kept can be its own, and the change will fail on it.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mu);
    return store.Fail(path + ": cannot read what file it is (Win32 error " + std::to_string(error) + ")");
  }
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return false;
  return store.Transact([&] {
    Kept kept;
    const int rc = ReadKept(store, key, &kept);
    // Only the file's own record is marked (one a set before this one left marked included).
    if (rc == SQLITE_ROW && Judge(kept, identity) != Match::kOther) return Retake(store, key, identity.changed, true);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  });
}

bool CAttributesDB::m_bDelete(const std::string& path) {
  if (DebugMessagesOn()) WriteDebugMessage("bDELETE " + path);
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  std::string key;
  if (!KeyOf(path, &key)) return FailKey(store, path);
  if (!store.Open()) return false;
  Statement st(store.db, "DELETE FROM attributes WHERE path = ?");
  st.Text(1, key);
  if (st.Step() != SQLITE_DONE) return store.FailSqlite();
  return true;
}

bool CAttributesDB::m_bFlush() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return false;
  // A full checkpoint syncs the log, copies it into the database and syncs that: every commit
  // made so far is then on the disk.
  int logged = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(store.db, nullptr, SQLITE_CHECKPOINT_FULL, &logged, &copied);
  if (rc != SQLITE_OK) return store.FailSqlite();
  if (logged != copied) return store.Fail("the log could not be written into the database (readers held it)");
  return true;
}

bool CAttributesDB::m_bPrint() { return m_bPrint(std::cout); }

bool CAttributesDB::m_bPrint(std::ostream& out) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  bool ok = store.Open();
  if (ok) {
    Statement st(store.db, "SELECT path, kind, record FROM attributes ORDER BY path");
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      const std::string path = st.ColumnBytes(0);
      std::unique_ptr<CAttribute> record(AttributeFromStreamForm(st.ColumnInt(1), st.ColumnBytes(2)));
      out << path;
      if (record) {
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%08X", record->m_nFileAttributes);
        out << "\ttype=" << record->m_nType << "\tattributes=" << bits << "\tsize=" << record->m_nSize
            << "\twritten=" << record->m_LastWrite.to_string();
      } else {
        out << "\tdamaged record";
      }
      out << "\n";
    }
    ok = rc == SQLITE_DONE || store.FailSqlite();
  }
  if (!ok) Debug("No print of AttributesDB yet\n");
  return ok;
}

std::string CAttributesDB::LastError() {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  return store.last_error;
}
