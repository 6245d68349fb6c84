// kx_registry_rate kestrix|floor SETS: sets one REG_DWORD value SETS times, each set its own
// committed transaction, and exits; scripts/bench-registry times whole runs of it on the wall
// clock.
//
// "kestrix" sets HKLM\SOFTWARE\KxBench "Counter" through RegSetValueExA on a key opened with
// KEY_ALL_ACCESS. "floor" is the floor the library is measured against: the same key (made
// through the library once, so that the store and its schema are the library's own) and the
// same value, set with plain SQLite on the prefix's registry.db with the store's settings
// (write-ahead log, synchronous NORMAL, a busy timeout). Per set it does the store's work in
// the plainest SQL: one write transaction that updates the value in place (or inserts it when
// it is not there yet), stamps the key's last-write time, finds the key gone when that stamp
// changes no row (and then rolls back), and commits. Exit status 0, or 1 with a message.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/prefix.h"
#include "platform/registry/registry.h"

namespace {

constexpr char kKeyPath[] = "SOFTWARE\\KxBench";
constexpr char kValueName[] = "Counter";
constexpr std::int64_t kLocalMachineKey = 3;  // the store's id of HKEY_LOCAL_MACHINE
constexpr int kBusyTimeoutMs = 60000;
constexpr std::uint64_t kFiletimeOfUnixEpoch = 116444736000000000ULL;

std::int64_t Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::int64_t>(kFiletimeOfUnixEpoch +
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

int Fail(const char* what, sqlite3* db) {
  std::fprintf(stderr, "kx_registry_rate: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "failed");
  return 1;
}

class Floor {
 public:
  ~Floor() {
    for (sqlite3_stmt* st : {begin_, update_, insert_, touch_, commit_, rollback_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  bool Open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return false;
    }
    return Prepare("BEGIN IMMEDIATE", &begin_) &&
           Prepare("UPDATE key_values SET type = ?, data = ? WHERE key_id = ? AND name = ?", &update_) &&
           Prepare("INSERT INTO key_values(key_id, name, type, data) VALUES (?, ?, ?, ?)", &insert_) &&
           Prepare("UPDATE keys SET written = ? WHERE id = ?", &touch_) && Prepare("COMMIT", &commit_) &&
           Prepare("ROLLBACK", &rollback_) && FindKey();
  }

  bool Set(std::uint32_t value) {
    if (!Done(begin_)) return false;
    sqlite3_bind_int(update_, 1, REG_DWORD);
    sqlite3_bind_blob(update_, 2, &value, sizeof value, SQLITE_TRANSIENT);
    sqlite3_bind_int64(update_, 3, key_);
    sqlite3_bind_text(update_, 4, kValueName, -1, SQLITE_STATIC);
    bool ok = Done(update_);
    if (ok && sqlite3_changes(db_) == 0) {
      sqlite3_bind_int64(insert_, 1, key_);
      sqlite3_bind_text(insert_, 2, kValueName, -1, SQLITE_STATIC);
      sqlite3_bind_int(insert_, 3, REG_DWORD);
      sqlite3_bind_blob(insert_, 4, &value, sizeof value, SQLITE_TRANSIENT);
      ok = Done(insert_);
    }
    if (ok) {
      sqlite3_bind_int64(touch_, 1, Now());
      sqlite3_bind_int64(touch_, 2, key_);
      ok = Done(touch_) && sqlite3_changes(db_) == 1;  // no row: the key was deleted
    }
    if (ok && Done(commit_)) return true;
    Done(rollback_);
    return false;
  }

  sqlite3* Db() const { return db_; }

 private:
  bool Prepare(const char* sql, sqlite3_stmt** st) {
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) == SQLITE_OK;
  }
  bool Done(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
  }
  bool FindKey() {
    sqlite3_stmt* find = nullptr;
    if (!Prepare("SELECT id FROM keys WHERE parent = ? AND name = ?", &find)) return false;
    std::int64_t at = kLocalMachineKey;
    bool found = true;
    for (const char* name : {"SOFTWARE", "KxBench"}) {
      sqlite3_bind_int64(find, 1, at);
      sqlite3_bind_text(find, 2, name, -1, SQLITE_STATIC);
      found = found && sqlite3_step(find) == SQLITE_ROW;
      if (found) at = sqlite3_column_int64(find, 0);
      sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    key_ = at;
    return found;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *begin_ = nullptr, *update_ = nullptr, *insert_ = nullptr, *touch_ = nullptr, *commit_ = nullptr,
               *rollback_ = nullptr;
  std::int64_t key_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kx_registry_rate kestrix|floor SETS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const long sets = std::atol(argv[2]);
  if ((mode != "kestrix" && mode != "floor") || sets <= 0) {
    std::fprintf(stderr, "kx_registry_rate: bad arguments (try kx_registry_rate floor 10000)\n");
    return 2;
  }
  // Both modes work on the key the library made, so that the store exists with its schema.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "kx_registry_rate: cannot make HKLM\\%s\n", kKeyPath);
    return 1;
  }
  if (mode == "kestrix") {
    for (long i = 0; i < sets; ++i) {
      const DWORD v = static_cast<DWORD>(i);
      if (RegSetValueExA(key, kValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) !=
          ERROR_SUCCESS) {
        std::fprintf(stderr, "kx_registry_rate: RegSetValueExA failed\n");
        return 1;
      }
    }
    RegCloseKey(key);
    return 0;
  }
  RegCloseKey(key);
  std::string error;
  const Prefix* prefix = Prefix::Get(&error);
  if (prefix == nullptr) {
    std::fprintf(stderr, "kx_registry_rate: %s\n", error.c_str());
    return 1;
  }
  Floor floor;
  if (!floor.Open(prefix->Path("registry.db"))) return Fail("open", floor.Db());
  for (long i = 0; i < sets; ++i) {
    if (!floor.Set(static_cast<std::uint32_t>(i))) return Fail("set", floor.Db());
  }
  return 0;
}
