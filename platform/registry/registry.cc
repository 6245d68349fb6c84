// The Reg* operations: a table of open key handles over the registry store. A handle names a
// key id and the rights it was opened with; key ids are never reused, so a handle whose key
// was deleted (by any process) is recognised and answered with ERROR_KEY_DELETED.
#include "platform/registry/registry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/registry/registry_store.h"

namespace {

// Handles count up from here in steps of 4 and are never reused, so a handle closed twice is
// not mistaken for a newer one. They stay clear of the predefined roots (0x8000000x).
constexpr ULONG_PTR kFirstHandle = 0x1000;
constexpr ULONG_PTR kHandleStep = 4;
constexpr REGSAM kRootAccess = KEY_ALL_ACCESS & ~DELETE;

struct OpenKey {
  int64_t key = 0;
  REGSAM access = 0;
  bool root = false;
};

class HandleTable {
 public:
  HKEY Add(int64_t key, REGSAM access) {
    std::lock_guard<std::mutex> lock(mu_);
    ULONG_PTR value = next_;
    next_ += kHandleStep;
    open_[value] = OpenKey{key, access, false};
    return reinterpret_cast<HKEY>(value);
  }
  bool Find(HKEY handle, OpenKey* out) {
    int64_t root = 0;
    if (RegistryRootKey(handle, &root)) {
      *out = OpenKey{root, kRootAccess, true};
      return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = open_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == open_.end()) return false;
    *out = it->second;
    return true;
  }
  bool Remove(HKEY handle) {
    std::lock_guard<std::mutex> lock(mu_);
    return open_.erase(reinterpret_cast<ULONG_PTR>(handle)) == 1;
  }

 private:
  std::mutex mu_;
  ULONG_PTR next_ = kFirstHandle;
  std::unordered_map<ULONG_PTR, OpenKey> open_;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // used until the process ends
  return *table;
}

// Looks a handle up and checks that it carries `needed`; the key's existence is checked
// inside the transaction by Live().
LONG Lookup(HKEY handle, REGSAM needed, OpenKey* key) {
  if (!Handles().Find(handle, key)) return ERROR_INVALID_HANDLE;
  if ((key->access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

LONG Live(RegistryTxn& txn, const OpenKey& key) {
  if (key.root) return ERROR_SUCCESS;
  bool exists = false;
  LONG r = txn.KeyExists(key.key, &exists);
  if (r != ERROR_SUCCESS) return r;
  return exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// kStampedWrite: a write whose work ends with the key's stamp (RegistryTxn::Touch), which
// fails with ERROR_KEY_DELETED for a key that is gone, so the key needs no look first.
enum class Access { kRead, kWrite, kStampedWrite };

// Runs work(txn, key) in one transaction on the handle's key, once the handle, its rights
// and the key's existence are checked.
template <typename Work>
LONG WithKey(HKEY handle, REGSAM needed, Access access, Work work) {
  OpenKey key;
  LONG r = Lookup(handle, needed, &key);
  if (r != ERROR_SUCCESS) return r;
  auto run = [&](RegistryTxn& txn) -> LONG {
    // A write that stamps the key finds it deleted by the stamp itself, and is rolled back.
    LONG live = access == Access::kStampedWrite ? ERROR_SUCCESS : Live(txn, key);
    return live == ERROR_SUCCESS ? static_cast<LONG>(work(txn, key)) : live;
  };
  return access == Access::kRead ? RegistryRead(run) : RegistryWrite(run);
}

std::string_view NameOf(LPCSTR name) { return name == nullptr ? std::string_view() : name; }

// Copies a stored name into a caller's buffer of *size characters, with its NUL.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Gives value bytes to a caller: the size alone when data is null, ERROR_MORE_DATA with the
// needed size when the buffer is too small.
LONG CopyData(const RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed > 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, bool create, PHKEY phkResult,
                  LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  const std::string_view path = NameOf(lpSubKey);
  int64_t key = 0;
  bool created = false;
  LONG r = WithKey(hKey, 0, Access::kRead, [&](RegistryTxn& txn, const OpenKey& base) {
    return txn.WalkPath(base.key, path, false, &key);
  });
  // Only making a key needs KEY_CREATE_SUB_KEY; it is checked on the handle given.
  if (r == ERROR_FILE_NOT_FOUND && create) {
    r = WithKey(hKey, KEY_CREATE_SUB_KEY, Access::kWrite, [&](RegistryTxn& txn, const OpenKey& base) {
      return txn.WalkPath(base.key, path, true, &key, &created);
    });
  }
  if (r != ERROR_SUCCESS) return r;
  if (lpdwDisposition != nullptr) {
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *phkResult = Handles().Add(key, samDesired);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  // Volatile keys are kept like the others: the store has no notion of a boot.
  return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  RegistryValue value;
  LONG r = WithKey(hKey, KEY_QUERY_VALUE, Access::kRead, [&](RegistryTxn& txn, const OpenKey& key) {
    return txn.GetValue(key.key, NameOf(lpValueName), &value);
  });
  return r == ERROR_SUCCESS ? CopyData(value, lpType, lpData, lpcbData) : r;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
  const std::string_view data(reinterpret_cast<const char*>(lpData), lpData == nullptr ? 0 : cbData);
  return WithKey(hKey, KEY_SET_VALUE, Access::kStampedWrite, [&](RegistryTxn& txn, const OpenKey& key) {
    return txn.SetValue(key.key, NameOf(lpValueName), dwType, data);
  });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcName, LPDWORD,
                   LPSTR lpClass, LPDWORD lpcClass, PFILETIME lpftLastWriteTime) {
  if (lpName == nullptr || lpcName == nullptr) return ERROR_INVALID_PARAMETER;
  std::string name;
  int64_t child = 0;
  uint64_t written = 0;
  LONG r = WithKey(hKey, KEY_ENUMERATE_SUB_KEYS, Access::kRead, [&](RegistryTxn& txn, const OpenKey& key) {
    return txn.SubkeyAt(key.key, dwIndex, &name, &child, &written);
  });
  if (r == ERROR_SUCCESS) r = CopyName(name, lpName, lpcName);
  if (r != ERROR_SUCCESS) return r;
  // Keys have no class.
  if (lpClass != nullptr && lpcClass != nullptr && *lpcClass > 0) lpClass[0] = '\0';
  if (lpcClass != nullptr) *lpcClass = 0;
  if (lpftLastWriteTime != nullptr) {
    lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
    lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(written >> 32);
  }
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpValueName == nullptr || lpcValueName == nullptr) return ERROR_INVALID_PARAMETER;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  RegistryValue value;
  LONG r = WithKey(hKey, KEY_QUERY_VALUE, Access::kRead, [&](RegistryTxn& txn, const OpenKey& key) {
    return txn.ValueAt(key.key, dwIndex, &value);
  });
  if (r == ERROR_SUCCESS) r = CopyName(value.name, lpValueName, lpcValueName);
  return r == ERROR_SUCCESS ? CopyData(value, lpType, lpData, lpcbData) : r;
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string_view path = lpSubKey;
  // Deleting the handle's own key needs DELETE on the handle (the roots never have it); a
  // subkey is opened for deletion by its path, as Windows does.
  const bool own_key = path.find_first_not_of('\\') == std::string_view::npos;
  return WithKey(hKey, own_key ? DELETE : 0, Access::kWrite, [&](RegistryTxn& txn, const OpenKey& base) {
    int64_t key = 0;
    LONG r = txn.WalkPath(base.key, path, false, &key);
    DWORD subkeys = 0;
    if (r == ERROR_SUCCESS) r = txn.CountSubkeys(key, &subkeys);
    if (r != ERROR_SUCCESS) return r;
    return subkeys > 0 ? static_cast<LONG>(ERROR_ACCESS_DENIED) : txn.DeleteKey(key);
  });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return WithKey(hKey, KEY_SET_VALUE, Access::kWrite, [&](RegistryTxn& txn, const OpenKey& key) {
    return txn.DeleteValue(key.key, NameOf(lpValueName));
  });
}

LONG RegFlushKey(HKEY hKey) {
  LONG r = WithKey(hKey, 0, Access::kRead, [](RegistryTxn&, const OpenKey&) { return ERROR_SUCCESS; });
  return r == ERROR_SUCCESS ? RegistryFlush() : r;
}

LONG RegCloseKey(HKEY hKey) {
  int64_t root = 0;
  if (RegistryRootKey(hKey, &root)) return ERROR_SUCCESS;
  return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
