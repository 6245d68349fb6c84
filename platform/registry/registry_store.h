// The registry store: the prefix's registry.db, an SQLite database in WAL mode that the Reg*
// operations and kxreg read and write.
//
// Keys are rows (parent, name); values are rows (key, name, type, bytes). Names compare
// without regard to ASCII case and keep the case they were first written with; value bytes
// are kept exactly. Subkeys enumerate in case-insensitive name order, values in the order
// they were first set. Key ids are never reused, so a handle can tell that its key is gone.
//
// The database is opened once per process and shared by its threads. Every Read or Write runs
// under the store's lock in one SQLite transaction: a Write is committed whole or not at all,
// also when the process is killed in the middle. Failures are Win32 codes: ERROR_BADDB for a
// file that is not a registry store, ERROR_REGISTRY_CORRUPT for a damaged one, ERROR_CANTOPEN
// when it cannot be opened, ERROR_ACCESS_DENIED for a change to a store the process may not
// write, ERROR_BUSY when other writers hold it past the busy timeout; LastError() then
// describes the failure and names the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

class Prefix;
struct RegistryConnection;

// Creates the prefix's registry.db with its ownership and tables when it does not exist yet.
// An existing store keeps its contents (they are checked when it is opened); its files lose
// the permission bits that the prefix's file mode does not give (Prefix::CreateDatabaseOnce).
bool CreateRegistryStore(const Prefix& prefix, std::string* error);

// Limits of key names, as NT has them: a key's own name holds at most kMaxKeyNameLength
// characters and a key lies at most kMaxKeyDepth levels below its root. A name or a key made
// past them is refused with ERROR_INVALID_PARAMETER.
constexpr size_t kMaxKeyNameLength = 255;
constexpr int kMaxKeyDepth = 512;
// A value's name holds at most this many characters; SetValue refuses a longer one with
// ERROR_INVALID_PARAMETER.
constexpr size_t kMaxValueNameLength = 16383;

// Checks a path from a root ("SOFTWARE\x", empty components skipped) against both limits:
// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER with *why saying which limit it passes.
LONG CheckKeyPath(std::string_view path, std::string* why);

// The root key of a predefined handle; false for any other handle.
bool RegistryRootKey(HKEY root, int64_t* key);

// One value as stored.
struct RegistryValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// The operations of one transaction. Valid only inside the Read or Write that gave it.
class RegistryTxn {
 public:
  explicit RegistryTxn(RegistryConnection* connection) : connection_(connection) {}

  // Whether key still exists.
  LONG KeyExists(int64_t key, bool* exists);
  // The subkey `name` of parent: ERROR_FILE_NOT_FOUND when absent.
  LONG FindSubkey(int64_t parent, std::string_view name, int64_t* key);
  // Follows a backslash-separated path from `start` (empty components are skipped). With
  // `create`, missing keys are made (Write only) and *created tells whether the last was new.
  // A component longer than kMaxKeyNameLength, or a key to be made deeper than kMaxKeyDepth,
  // gives ERROR_INVALID_PARAMETER.
  LONG WalkPath(int64_t start, std::string_view path, bool create, int64_t* key,
                bool* created = nullptr);
  // The index'th subkey in name order: ERROR_NO_MORE_ITEMS past the end. *written is the
  // key's last write time in 100 ns units since 1601 (FILETIME).
  LONG SubkeyAt(int64_t parent, DWORD index, std::string* name, int64_t* key,
                uint64_t* written = nullptr);
  LONG CountSubkeys(int64_t parent, DWORD* count);
  // All subkeys (name, id) in name order, and all values in their order, in one query each.
  LONG ListSubkeys(int64_t parent, std::vector<std::pair<std::string, int64_t>>* subkeys);
  LONG ListValues(int64_t key, std::vector<RegistryValue>* values);
  // Deletes a key without subkeys, with its values.
  LONG DeleteKey(int64_t key);
  // Deletes a key with everything below it, however deep.
  LONG DeleteTree(int64_t key);

  // ERROR_FILE_NOT_FOUND when the value is absent.
  LONG GetValue(int64_t key, std::string_view name, RegistryValue* value);
  LONG ValueAt(int64_t key, DWORD index, RegistryValue* value);
  // These three stamp the key's last write time last, and fail with ERROR_KEY_DELETED when
  // there is no such key any more (the transaction is then to be rolled back).
  LONG SetValue(int64_t key, std::string_view name, DWORD type, std::string_view data);
  // ERROR_FILE_NOT_FOUND when the value is absent.
  LONG DeleteValue(int64_t key, std::string_view name);
  LONG DeleteAllValues(int64_t key);

 private:
  LONG Touch(int64_t key);
  LONG Depth(int64_t key, int* depth);
  RegistryConnection* connection_;
};

using RegistryWork = std::function<LONG(RegistryTxn&)>;

// Runs `work` in one read transaction of the process's store. Work must not call Reg* or
// start another Read or Write. Returns the first failure: the store's or work's own.
LONG RegistryRead(const RegistryWork& work);
// Runs `work` in one write transaction, committed only when work returns ERROR_SUCCESS.
LONG RegistryWrite(const RegistryWork& work);

// Runs `work` with every registry call the calling thread makes in it (Reg*, CRegistry, Read
// and Write) inside one write transaction, committed only when work returns ERROR_SUCCESS: a
// change of many calls is then made whole or not at all, also when the process is killed in
// the middle, and other processes see none of it before the end. Each Write inside keeps its
// own all-or-nothing (a savepoint). The process's other threads wait for their registry calls
// until it ends; a batch inside a batch joins the outer one. Returns work's result, or the
// store's failure to begin or commit.
LONG RegistryWriteAll(const std::function<LONG()>& work);

// Puts every transaction committed so far (by any process) on the disk; ERROR_SUCCESS or the
// store's failure.
LONG RegistryFlush();

// Whether a code is one of the store's own failures (listed above), as opposed to a result
// about a key or value.
bool IsRegistryStoreFailure(LONG code);

// A description of the store's last failure, naming the file, e.g.
// "registry store /p/registry.db: file is not a database".
std::string RegistryStoreError();
