#include "fs/attributes_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include "fs/attribute.h"
#include "debug/debug_message.h"
#include "platform/kernel/threads.h"
#include "platform/prefix.h"
#include "stream/memory_object_stream.h"
#include "toolkit/os_time_toolkit_error.h"

std::atomic<std::int32_t> CAttributesDB::m_nOpenCnt{0};

namespace {

// "KXAT": marks a database as this layer's attributes store.
constexpr int kApplicationId = 0x4B584154;
constexpr int kSchemaVersion = 1;
// Long enough for many writers at once; past it a writer reports failure.
constexpr int kBusyTimeoutMs = 60000;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS attributes("
    " path TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " record BLOB NOT NULL)";

// Beside the records, made in every database (also those made before it existed).
constexpr char kIdentitySchema[] =
    "CREATE TABLE IF NOT EXISTS identities("
    " path TEXT PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL,"
    " written INTEGER NOT NULL)";
// Write times kept by a FAT volume are even seconds: a file within this much is the same.
constexpr std::uint64_t kWriteTimeSlack = 2 * 10000000ull;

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

  // Makes the table in a new file, or checks that the file is this store.
  bool Prepare() {
    if (!Exec("BEGIN IMMEDIATE")) return FailSqlite();
    int64_t app = 0, version = 0, tables = 0;
    bool ok = ReadInt("PRAGMA application_id", &app) && ReadInt("PRAGMA user_version", &version) &&
              ReadInt("SELECT count(*) FROM sqlite_master", &tables);
    if (!ok) {
      FailSqlite();
    } else if (app == 0 && tables == 0) {
      const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
      ok = Exec(kSchema) && Exec(stamp.c_str());
      if (!ok) FailSqlite();
    } else if (app != kApplicationId) {
      ok = Fail("not an attributes database (a database of something else)");
    } else if (version != kSchemaVersion) {
      ok = Fail("an attributes database of an unknown version");
    }
    if (ok && !Exec(kIdentitySchema)) ok = FailSqlite();
    if (!ok) {
      Exec("ROLLBACK");
      return false;
    }
    if (!Exec("COMMIT")) return FailSqlite();
    return true;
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
    if (const int failure = prefix->CreateFileOnce(path); failure != 0 && failure != EEXIST) {
      return Fail(std::string("cannot create: ") + std::strerror(failure));
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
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

std::string StreamForm(const CAttribute& record) {
  CMemoryObjectStream out;
  out << record;
  return out.Bytes();
}

// A record read back from its stream form, or null when the bytes are not a whole record.
CAttribute* FromStreamForm(int64_t kind, const std::string& bytes) {
  std::unique_ptr<CAttribute> record(kind == kAttributeNT ? new CNTAttribute() : new CAttribute());
  if (!record) return nullptr;
  CMemoryObjectStream in(bytes);
  try {
    in >> *record;
  } catch (const os_time_toolkit_error&) {
    return nullptr;  // a time field out of the toolkit's range
  }
  if (!in.Ok() || record->m_nType != kind) return nullptr;
  return record.release();
}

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

CAttribute* CAttributesDB::m_pGet(const std::string& path) {
  if (DebugMessagesOn()) WriteDebugMessage("pGET DB entry for " + path);
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return nullptr;
  Statement st(store.db, "SELECT kind, record FROM attributes WHERE path = ?");
  st.Text(1, path);
  const int rc = st.Step();
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) {
    store.FailSqlite();
    return nullptr;
  }
  CAttribute* record = FromStreamForm(st.ColumnInt(0), st.ColumnBytes(1));
  if (record == nullptr) store.Fail("the record of " + path + " is damaged");
  return record;
}

bool CAttributesDB::m_bSet(const std::string& path, const CAttribute& record) {
  if (DebugMessagesOn()) WriteDebugMessage("bSET DB: name " + path);
  const std::string bytes = StreamForm(record);
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return false;
  Statement st(store.db, "INSERT OR REPLACE INTO attributes(path, kind, record) VALUES (?, ?, ?)");
  st.Text(1, path).Int(2, record.m_nType).Blob(3, bytes);
  if (st.Step() != SQLITE_DONE) return store.FailSqlite();
  return true;
}

bool CAttributesDB::m_bDelete(const std::string& path) {
  if (DebugMessagesOn()) WriteDebugMessage("bDELETE " + path);
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return false;
  Statement st(store.db, "DELETE FROM attributes WHERE path = ?");
  st.Text(1, path);
  if (st.Step() != SQLITE_DONE) return store.FailSqlite();
  Statement identity(store.db, "DELETE FROM identities WHERE path = ?");
  identity.Text(1, path);
  if (identity.Step() != SQLITE_DONE) return store.FailSqlite();
  return true;
}

bool CAttributesDB::m_bSetIdentity(const std::string& path, std::uint64_t size, std::uint64_t written) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return false;
  Statement st(store.db, "INSERT OR REPLACE INTO identities(path, size, written) VALUES (?, ?, ?)");
  st.Text(1, path).Int(2, static_cast<int64_t>(size)).Int(3, static_cast<int64_t>(written));
  if (st.Step() != SQLITE_DONE) return store.FailSqlite();
  return true;
}

CAttributesDB::Identity CAttributesDB::m_eCheckIdentity(const std::string& path, std::uint64_t size,
                                                         std::uint64_t written) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mu);
  if (!store.Open()) return Identity::kNone;
  Statement st(store.db, "SELECT size, written FROM identities WHERE path = ?");
  st.Text(1, path);
  if (st.Step() != SQLITE_ROW) return Identity::kNone;
  const std::uint64_t kept_size = static_cast<std::uint64_t>(st.ColumnInt(0));
  const std::uint64_t kept_written = static_cast<std::uint64_t>(st.ColumnInt(1));
  const std::uint64_t apart = kept_written > written ? kept_written - written : written - kept_written;
  return kept_size == size && apart <= kWriteTimeSlack ? Identity::kSame : Identity::kOther;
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
      std::unique_ptr<CAttribute> record(FromStreamForm(st.ColumnInt(1), st.ColumnBytes(2)));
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
