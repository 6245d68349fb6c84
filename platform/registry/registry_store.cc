#include "platform/registry/registry_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/current_ids.h"
#include "platform/prefix.h"

namespace {

constexpr char kStoreFile[] = "registry.db";
// "KXRG": marks a database as this layer's registry store.
constexpr int kApplicationId = 0x4B585247;
constexpr int kSchemaVersion = 1;
// Long enough for many processes writing at once; a writer that waits longer gets ERROR_BUSY.
constexpr int kBusyTimeoutMs = 60000;
// The write-ahead log grows to hold the largest transaction and is otherwise reused, not cut;
// past this size it is emptied after the commit, or cut back to it when the next writer
// restarts it.
constexpr sqlite3_int64 kWalSizeLimit = sqlite3_int64{64} << 20;
// SQLite's automatic checkpoint of the log, kept with a commit hook of our own: at this many
// frames (its default).
constexpr int kAutoCheckpointFrames = 1000;
// A log frame is a page and this header; pages are this size until the store says otherwise.
constexpr sqlite3_int64 kWalFrameHeader = 24;
constexpr sqlite3_int64 kDefaultPageSize = 4096;
// FILETIME of the Unix epoch: 100 ns intervals from 1601-01-01.
constexpr uint64_t kFiletimeOfUnixEpoch = 116444736000000000ULL;

constexpr char kSchema[] = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  written INTEGER NOT NULL,
  UNIQUE(parent, name));
CREATE TABLE key_values(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key_id INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key_id, name));
CREATE INDEX key_values_in_order ON key_values(key_id, id);
)sql";

struct Root {
  HKEY handle;
  int64_t key;
  const char* name;
};

// The predefined roots are the keys with these ids, made with the store.
const Root kRoots[] = {
    {HKEY_CLASSES_ROOT, 1, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, 2, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, 3, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, 4, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, 5, "HKEY_CURRENT_CONFIG"},
};

uint64_t Now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kFiletimeOfUnixEpoch +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100);
}

LONG FromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace

// One connection with its prepared statements, kept for the connection's life. Statements are
// keyed by the address of their SQL text: every caller passes a string literal.
struct RegistryConnection {
  explicit RegistryConnection(sqlite3* handle) : db(handle) {
    sqlite3_wal_hook(db, &RegistryConnection::Committed, this);
  }
  ~RegistryConnection() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    sqlite3_close(db);
  }

  // After each commit: SQLite's own automatic checkpoint (a hook of one's own replaces it),
  // and the log's length, so that a log past the limit is seen without asking the file.
  static int Committed(void* self, sqlite3* db, const char* name, int frames) {
    auto* connection = static_cast<RegistryConnection*>(self);
    connection->log_frames = frames;
    if (frames >= kAutoCheckpointFrames) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  // Whether the log held more than kWalSizeLimit bytes at the last commit.
  bool LogPastLimit() const {
    return static_cast<sqlite3_int64>(log_frames) * (page_size + kWalFrameHeader) > kWalSizeLimit;
  }

  sqlite3* db;
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  int log_frames = 0;
  sqlite3_int64 page_size = kDefaultPageSize;
};

namespace {

// One statement: a connection's cached one (reset on destruction) or, for a bare database or
// when the cached one is in use, one of its own (finalized on destruction).
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(RegistryConnection* connection, const char* sql) {
    auto it = connection->statements.find(sql);
    if (it != connection->statements.end() && !sqlite3_stmt_busy(it->second)) {
      stmt_ = it->second;
      cached_ = true;
      return;
    }
    rc_ = sqlite3_prepare_v3(connection->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc_ == SQLITE_OK && it == connection->statements.end()) {
      connection->statements.emplace(sql, stmt_);
      cached_ = true;
    }
  }
  ~Statement() {
    if (cached_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, ++bound_, v);
    return *this;
  }
  Statement& BindText(std::string_view v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(stmt_, ++bound_, v.empty() ? "" : v.data(),
                                                  static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(std::string_view v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_blob(stmt_, ++bound_, v.empty() ? "" : v.data(),
                                                  static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) return rc_;
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  // Runs a statement that returns no rows.
  LONG Run() {
    int rc = Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Bytes(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), static_cast<size_t>(n));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  int rc_ = SQLITE_OK;
  int bound_ = 0;
};

// Steps a query of (name, type, data); `none` when it has no row.
LONG ReadValueRow(Statement& st, LONG none, RegistryValue* value) {
  int rc = st.Step();
  if (rc == SQLITE_DONE) return none;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  value->name = st.Bytes(0);
  value->type = static_cast<DWORD>(st.Int(1));
  value->data = st.Bytes(2);
  return ERROR_SUCCESS;
}

LONG Exec(sqlite3* db, const char* sql) {
  return FromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

LONG ReadInt(sqlite3* db, const char* sql, int64_t* out) {
  Statement st(db, sql);
  int rc = st.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_BADDB : FromSqlite(rc);
  *out = st.Int(0);
  return ERROR_SUCCESS;
}

std::string Describe(const std::string& path, const std::string& reason) {
  return "registry store " + path + ": " + reason;
}

// What the file holds: this store (of the known version), an empty database, or else.
enum class Content { kStore, kEmpty, kForeign, kNewerVersion };

// Reads what the file holds; inside a transaction, so that the answer is one snapshot.
LONG InspectInTransaction(sqlite3* db, Content* content) {
  int64_t app = 0, version = 0, tables = 0;
  LONG r = ReadInt(db, "PRAGMA application_id", &app);
  if (r == ERROR_SUCCESS) r = ReadInt(db, "PRAGMA user_version", &version);
  if (r == ERROR_SUCCESS) r = ReadInt(db, "SELECT count(*) FROM sqlite_master", &tables);
  if (r != ERROR_SUCCESS) return r;
  if (app == kApplicationId) {
    *content = version == kSchemaVersion ? Content::kStore : Content::kNewerVersion;
  } else {
    *content = app == 0 && tables == 0 ? Content::kEmpty : Content::kForeign;
  }
  return ERROR_SUCCESS;
}

// SQLite's reason for the failure just met, taken before another statement replaces it.
std::string Reason(sqlite3* db) { return sqlite3_errmsg(db); }

// The same on its own: another process may be making the store at this moment. On failure
// *reason is SQLite's.
LONG Inspect(sqlite3* db, Content* content, std::string* reason) {
  LONG r = Exec(db, "BEGIN");
  if (r == ERROR_SUCCESS) {
    r = InspectInTransaction(db, content);
    if (r != ERROR_SUCCESS) *reason = Reason(db);
    Exec(db, "COMMIT");
  } else {
    *reason = Reason(db);
  }
  return r;
}

// Makes the tables and the roots in an empty database; another process may be doing the same.
// On failure *reason is SQLite's.
LONG Initialize(sqlite3* db, std::string* reason) {
  LONG r = Exec(db, "BEGIN IMMEDIATE");
  if (r != ERROR_SUCCESS) {
    *reason = Reason(db);
    return r;
  }
  Content content;
  r = InspectInTransaction(db, &content);
  if (r == ERROR_SUCCESS && content == Content::kEmpty) {
    r = Exec(db, kSchema);
    for (const Root& root : kRoots) {
      if (r != ERROR_SUCCESS) break;
      Statement st(db, "INSERT INTO keys(id, parent, name, written) VALUES (?, 0, ?, ?)");
      r = st.Bind(root.key).BindText(root.name).Bind(static_cast<int64_t>(Now())).Run();
    }
    if (r == ERROR_SUCCESS) {
      r = Exec(db, ("PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = " + std::to_string(kSchemaVersion))
                       .c_str());
    }
  }
  if (r != ERROR_SUCCESS) {
    *reason = Reason(db);
    Exec(db, "ROLLBACK");
    return r;
  }
  r = Exec(db, "COMMIT");
  if (r != ERROR_SUCCESS) *reason = Reason(db);
  return r;
}

// Opens and checks the store of the prefix; on failure *db is null and *error says why. A link
// in the prefix in place of the store, which only its owner could have planted, is refused.
LONG OpenDatabase(const Prefix& prefix, sqlite3** out, std::string* error) {
  *out = nullptr;
  const std::string path = prefix.Path(kStoreFile);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(prefix.StorePath(kStoreFile).c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  LONG r = FromSqlite(rc);
  std::string reason = r == ERROR_SUCCESS ? std::string() : sqlite3_errstr(rc);
  if (r == ERROR_SUCCESS) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Keeping -wal and -shm lets a process that may only read the store still open it.
    int persist = 1;
    sqlite3_file_control(db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
    Content content = Content::kStore;
    r = Inspect(db, &content, &reason);
    if (r == ERROR_SUCCESS && content == Content::kForeign) {
      *error = Describe(path, "not a registry store (a database of something else)");
      r = ERROR_BADDB;
    } else if (r == ERROR_SUCCESS && content == Content::kNewerVersion) {
      *error = Describe(path, "a registry store of an unknown version");
      r = ERROR_BADDB;
    } else if (r == ERROR_SUCCESS) {
      // The journal mode is kept in the file: a store already in WAL mode needs no write.
      Exec(db, "PRAGMA journal_mode = WAL");
      Exec(db, "PRAGMA synchronous = NORMAL");
      Exec(db, ("PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimit)).c_str());
      if (content == Content::kEmpty) r = Initialize(db, &reason);
    }
  }
  if (r != ERROR_SUCCESS) {
    if (error->empty()) *error = Describe(path, reason.empty() ? Reason(db) : reason);
    sqlite3_close(db);
    return r;
  }
  *out = db;
  return ERROR_SUCCESS;
}

// The process's connection. A child made by fork does not use its parent's connection.
struct Store {
  std::mutex mu;
  RegistryConnection* connection = nullptr;  // kept to the end of the process
  std::int32_t pid = 0;
  std::string path;
  std::string last_error;

  LONG Open() {
    if (connection != nullptr && pid == CurrentProcessId()) return ERROR_SUCCESS;
    connection = nullptr;  // a connection inherited through fork is left untouched
    std::string error;
    const Prefix* prefix = Prefix::Get(&error);
    if (prefix == nullptr) {
      last_error = error;
      return ERROR_CANTOPEN;
    }
    if (!CreateRegistryStore(*prefix, &error)) {
      last_error = error;
      return ERROR_CANTOPEN;
    }
    path = prefix->Path(kStoreFile);
    sqlite3* db = nullptr;
    LONG r = OpenDatabase(*prefix, &db, &error);
    if (r != ERROR_SUCCESS) {
      last_error = error;
      return r;
    }
    connection = new RegistryConnection(db);
    int64_t page_size = 0;
    if (ReadInt(db, "PRAGMA page_size", &page_size) == ERROR_SUCCESS && page_size > 0) {
      connection->page_size = page_size;
    }
    pid = CurrentProcessId();
    return ERROR_SUCCESS;
  }

  // One transaction: a write is committed only when work succeeds; a read has nothing to keep.
  // Inside this thread's batch, the batch's transaction is used: a write as a savepoint of it.
  LONG Run(const RegistryWork& work, bool write) {
    if (tInBatch) {
      RegistryTxn txn(connection);
      if (!write) return Note(work(txn));
      LONG r = Note(Statement(connection, "SAVEPOINT kx_write").Run());
      if (r != ERROR_SUCCESS) return r;
      r = Note(work(txn));
      if (r != ERROR_SUCCESS) Statement(connection, "ROLLBACK TO kx_write").Run();
      Statement(connection, "RELEASE kx_write").Run();
      return r;
    }
    std::lock_guard<std::mutex> lock(mu);
    LONG r = Open();
    if (r == ERROR_SUCCESS) r = Note(Statement(connection, write ? "BEGIN IMMEDIATE" : "BEGIN").Run());
    if (r != ERROR_SUCCESS) return r;
    RegistryTxn txn(connection);
    r = Note(work(txn));
    if (r == ERROR_SUCCESS) r = Note(Statement(connection, "COMMIT").Run());
    if (r != ERROR_SUCCESS) Statement(connection, "ROLLBACK").Run();
    if (r == ERROR_SUCCESS && write) LimitWal();
    return r;
  }

  LONG RunAll(const std::function<LONG()>& work) {
    if (tInBatch) return work();
    std::lock_guard<std::mutex> lock(mu);
    LONG r = Open();
    if (r == ERROR_SUCCESS) r = Note(Statement(connection, "BEGIN IMMEDIATE").Run());
    if (r != ERROR_SUCCESS) return r;
    tInBatch = true;
    try {
      r = work();
    } catch (...) {
      tInBatch = false;
      Statement(connection, "ROLLBACK").Run();
      throw;
    }
    tInBatch = false;
    if (r == ERROR_SUCCESS) r = Note(Statement(connection, "COMMIT").Run());
    if (r != ERROR_SUCCESS) Statement(connection, "ROLLBACK").Run();
    if (r == ERROR_SUCCESS) LimitWal();
    return r;
  }

  // Whether this thread runs a batch (and so holds mu and the open transaction).
  static thread_local bool tInBatch;

  // Puts every committed transaction on the disk: a full checkpoint syncs the log, copies it
  // into the database file and syncs that.
  LONG Flush() {
    // Inside a batch nothing of it is committed yet: its commit comes at the batch's end.
    if (tInBatch) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(mu);
    LONG r = Open();
    if (r != ERROR_SUCCESS) return r;
    int logged = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(connection->db, nullptr, SQLITE_CHECKPOINT_FULL, &logged, &copied);
    if (rc != SQLITE_OK) return Note(FromSqlite(rc));
    if (logged != copied) {
      last_error = Describe(path, "the log could not be written into the database (readers held it)");
      return ERROR_BUSY;
    }
    return ERROR_SUCCESS;
  }

  // Empties a log that a large transaction left above the limit, when no other process is
  // reading from it; a reader is not waited for (the limit then applies at the next restart).
  void LimitWal() {
    if (!connection->LogPastLimit()) return;
    sqlite3_busy_timeout(connection->db, 0);
    if (sqlite3_wal_checkpoint_v2(connection->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK) {
      connection->log_frames = 0;
    }
    sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
  }

  LONG Note(LONG r) {
    if (IsRegistryStoreFailure(r) && connection != nullptr) last_error = Describe(path, sqlite3_errmsg(connection->db));
    return r;
  }
};

thread_local bool Store::tInBatch = false;

Store& TheStore() {
  static Store* store = new Store;  // lives to the end of the process, used by any thread
  return *store;
}

}  // namespace

bool CreateRegistryStore(const Prefix& prefix, std::string* error) {
  const std::string path = prefix.Path(kStoreFile);
  const int failure = prefix.CreateDatabaseOnce(path);
  if (failure == EEXIST) return true;
  if (failure != 0) {
    *error = Describe(path, Prefix::CreateFileFault(failure));
    return false;
  }
  sqlite3* db = nullptr;
  if (OpenDatabase(prefix, &db, error) != ERROR_SUCCESS) return false;
  sqlite3_close(db);
  return true;
}

LONG CheckKeyPath(std::string_view path, std::string* why) {
  int depth = 0;
  while (!path.empty()) {
    const size_t cut = path.find('\\');
    const std::string_view name = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (name.empty()) continue;
    if (name.size() > kMaxKeyNameLength) {
      *why = "a key name holds at most " + std::to_string(kMaxKeyNameLength) + " characters";
      return ERROR_INVALID_PARAMETER;
    }
    if (++depth > kMaxKeyDepth) {
      *why = "a key lies at most " + std::to_string(kMaxKeyDepth) + " levels below its root";
      return ERROR_INVALID_PARAMETER;
    }
  }
  return ERROR_SUCCESS;
}

bool RegistryRootKey(HKEY root, int64_t* key) {
  for (const Root& r : kRoots) {
    if (r.handle == root) {
      *key = r.key;
      return true;
    }
  }
  return false;
}

LONG RegistryRead(const RegistryWork& work) { return TheStore().Run(work, false); }

LONG RegistryWrite(const RegistryWork& work) { return TheStore().Run(work, true); }

LONG RegistryWriteAll(const std::function<LONG()>& work) { return TheStore().RunAll(work); }
LONG RegistryFlush() { return TheStore().Flush(); }

bool IsRegistryStoreFailure(LONG code) {
  switch (code) {
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_CANTOPEN:
    case ERROR_BUSY:
    case ERROR_DISK_FULL:
    case ERROR_OUTOFMEMORY:
    case ERROR_REGISTRY_IO_FAILED:
      return true;
    default:
      return false;
  }
}

std::string RegistryStoreError() {
  Store& store = TheStore();
  if (Store::tInBatch) return store.last_error;  // this thread holds the lock already
  std::lock_guard<std::mutex> lock(store.mu);
  return store.last_error;
}

LONG RegistryTxn::KeyExists(int64_t key, bool* exists) {
  Statement st(connection_, "SELECT 1 FROM keys WHERE id = ?");
  int rc = st.Bind(key).Step();
  *exists = rc == SQLITE_ROW;
  return FromSqlite(rc);
}

LONG RegistryTxn::FindSubkey(int64_t parent, std::string_view name, int64_t* key) {
  Statement st(connection_, "SELECT id FROM keys WHERE parent = ? AND name = ?");
  int rc = st.Bind(parent).BindText(name).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *key = st.Int(0);
  return ERROR_SUCCESS;
}

LONG RegistryTxn::WalkPath(int64_t start, std::string_view path, bool create, int64_t* key,
                           bool* created) {
  // A name past the limits is refused before any key is looked up or made; the path alone
  // cannot be deeper than a key may lie.
  std::string why;
  if (CheckKeyPath(path, &why) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
  int64_t at = start;
  bool made = false;
  int depth = -1;  // of `at`, once a key is to be made
  while (!path.empty()) {
    size_t cut = path.find('\\');
    std::string_view name = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (name.empty()) continue;
    int64_t next = 0;
    LONG r = FindSubkey(at, name, &next);
    if (r == ERROR_FILE_NOT_FOUND && create) {
      if (depth < 0 && (r = Depth(at, &depth)) != ERROR_SUCCESS) return r;
      if (depth >= kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
      Statement st(connection_, "INSERT INTO keys(parent, name, written) VALUES (?, ?, ?)");
      r = st.Bind(at).BindText(name).Bind(static_cast<int64_t>(Now())).Run();
      if (r != ERROR_SUCCESS) return r;
      next = sqlite3_last_insert_rowid(connection_->db);
      made = true;
      ++depth;
    } else if (r != ERROR_SUCCESS) {
      return r;
    } else {
      made = false;
      if (depth >= 0) ++depth;
    }
    at = next;
  }
  *key = at;
  if (created != nullptr) *created = made;
  return ERROR_SUCCESS;
}

LONG RegistryTxn::SubkeyAt(int64_t parent, DWORD index, std::string* name, int64_t* key,
                           uint64_t* written) {
  Statement st(connection_, "SELECT id, name, written FROM keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?");
  int rc = st.Bind(parent).Bind(index).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *key = st.Int(0);
  *name = st.Bytes(1);
  if (written != nullptr) *written = static_cast<uint64_t>(st.Int(2));
  return ERROR_SUCCESS;
}

LONG RegistryTxn::CountSubkeys(int64_t parent, DWORD* count) {
  Statement st(connection_, "SELECT count(*) FROM keys WHERE parent = ?");
  int rc = st.Bind(parent).Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *count = static_cast<DWORD>(st.Int(0));
  return ERROR_SUCCESS;
}

LONG RegistryTxn::ListSubkeys(int64_t parent, std::vector<std::pair<std::string, int64_t>>* subkeys) {
  Statement st(connection_, "SELECT name, id FROM keys WHERE parent = ? ORDER BY name");
  st.Bind(parent);
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) subkeys->emplace_back(st.Bytes(0), st.Int(1));
  return FromSqlite(rc);
}

LONG RegistryTxn::ListValues(int64_t key, std::vector<RegistryValue>* values) {
  Statement st(connection_, "SELECT name, type, data FROM key_values WHERE key_id = ? ORDER BY id");
  st.Bind(key);
  for (;;) {
    RegistryValue value;
    LONG r = ReadValueRow(st, ERROR_NO_MORE_ITEMS, &value);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    values->push_back(std::move(value));
  }
}

LONG RegistryTxn::DeleteKey(int64_t key) {
  LONG r = DeleteAllValues(key);
  if (r == ERROR_SUCCESS) r = Statement(connection_, "DELETE FROM keys WHERE id = ?").Bind(key).Run();
  return r;
}

LONG RegistryTxn::DeleteTree(int64_t key) {
  // SQLite walks the tree itself, from a queue, so depth costs no stack; UNION (not UNION ALL)
  // ends the walk even in a damaged store whose parents run in a circle.
  LONG r = Statement(connection_,
                     "WITH RECURSIVE tree(id) AS (SELECT ? UNION SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                     "DELETE FROM key_values WHERE key_id IN tree")
               .Bind(key)
               .Run();
  if (r != ERROR_SUCCESS) return r;
  return Statement(connection_,
                   "WITH RECURSIVE tree(id) AS (SELECT ? UNION SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                   "DELETE FROM keys WHERE id IN tree")
      .Bind(key)
      .Run();
}

LONG RegistryTxn::GetValue(int64_t key, std::string_view name, RegistryValue* value) {
  Statement st(connection_, "SELECT name, type, data FROM key_values WHERE key_id = ? AND name = ?");
  return ReadValueRow(st.Bind(key).BindText(name), ERROR_FILE_NOT_FOUND, value);
}

LONG RegistryTxn::ValueAt(int64_t key, DWORD index, RegistryValue* value) {
  Statement st(connection_, "SELECT name, type, data FROM key_values WHERE key_id = ? ORDER BY id LIMIT 1 OFFSET ?");
  return ReadValueRow(st.Bind(key).Bind(index), ERROR_NO_MORE_ITEMS, value);
}

LONG RegistryTxn::SetValue(int64_t key, std::string_view name, DWORD type, std::string_view data) {
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  // An existing value is changed in place, so it keeps its place in the order and the case of
  // its name; only a new one is inserted (an insert into the table also writes its id counter
  // in sqlite_sequence, a page more in the log).
  LONG r = Statement(connection_, "UPDATE key_values SET type = ?, data = ? WHERE key_id = ? AND name = ?")
               .Bind(type)
               .BindBlob(data)
               .Bind(key)
               .BindText(name)
               .Run();
  if (r == ERROR_SUCCESS && sqlite3_changes(connection_->db) == 0) {
    r = Statement(connection_, "INSERT INTO key_values(key_id, name, type, data) VALUES (?, ?, ?, ?)")
            .Bind(key)
            .BindText(name)
            .Bind(type)
            .BindBlob(data)
            .Run();
  }
  return r == ERROR_SUCCESS ? Touch(key) : r;
}

LONG RegistryTxn::DeleteValue(int64_t key, std::string_view name) {
  LONG r = Statement(connection_, "DELETE FROM key_values WHERE key_id = ? AND name = ?").Bind(key).BindText(name).Run();
  if (r != ERROR_SUCCESS) return r;
  if (sqlite3_changes(connection_->db) == 0) return ERROR_FILE_NOT_FOUND;
  return Touch(key);
}

LONG RegistryTxn::DeleteAllValues(int64_t key) {
  LONG r = Statement(connection_, "DELETE FROM key_values WHERE key_id = ?").Bind(key).Run();
  return r == ERROR_SUCCESS ? Touch(key) : r;
}

// The number of keys from key up to its root (a root is at 0); the count stops past
// kMaxKeyDepth, which is all a caller needs to know.
LONG RegistryTxn::Depth(int64_t key, int* depth) {
  *depth = 0;
  for (int64_t at = key; *depth <= kMaxKeyDepth; ++*depth) {
    Statement st(connection_, "SELECT parent FROM keys WHERE id = ?");
    int rc = st.Bind(at).Step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    at = st.Int(0);
    if (at == 0) return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

LONG RegistryTxn::Touch(int64_t key) {
  LONG r = Statement(connection_, "UPDATE keys SET written = ? WHERE id = ?").Bind(static_cast<int64_t>(Now())).Bind(key).Run();
  // No row stamped: the key was deleted (the caller's transaction is then rolled back).
  if (r == ERROR_SUCCESS && sqlite3_changes(connection_->db) == 0) return ERROR_KEY_DELETED;
  return r;
}
