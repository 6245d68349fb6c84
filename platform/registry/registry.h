// The Win32 registry operations, over the prefix's registry store (registry.db, SQLite).
//
// Results are Win32 codes returned directly (not through the last error): ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_MORE_DATA with the needed size in
// *lpcbData when the buffer is too small, the size alone when lpData is null,
// ERROR_ACCESS_DENIED for a handle without the right (or a store the process may not write),
// ERROR_NO_MORE_ITEMS at the end of an enumeration, ERROR_KEY_DELETED for a handle whose key
// was deleted, ERROR_INVALID_HANDLE for a handle that is not open. Names compare without
// regard to ASCII case and keep their case; subkeys enumerate in case-insensitive name order,
// values in the order they were first set. Every change is one transaction, and lazy as NT's
// registry is: a committed change survives the process being killed at once, and a power cut
// once it has reached the disk, which RegFlushKey waits for (tools that report a change as made
// call it first).
//
// The store itself may fail: ERROR_BADDB (registry.db is not a registry store),
// ERROR_REGISTRY_CORRUPT (it is damaged), ERROR_CANTOPEN (it or the prefix cannot be opened),
// ERROR_BUSY (other writers held it past the busy timeout); RegistryStoreError() in
// platform/registry_store.h then names the file and the reason. A missing out-pointer gives
// ERROR_INVALID_PARAMETER, null data with a non-zero size ERROR_NOACCESS.
//
// Rights: querying and enumerating values need KEY_QUERY_VALUE, setting and deleting values
// KEY_SET_VALUE, making a subkey KEY_CREATE_SUB_KEY, enumerating subkeys
// KEY_ENUMERATE_SUB_KEYS, deleting a handle's own key (lpSubKey "") DELETE. The predefined
// roots have every right but DELETE; they are five separate trees, and closing one is a no-op.
// REG_OPTION_VOLATILE keys are kept like the others.
#pragma once

#include "platform/win_error.h"
#include "platform/kernel/win_security.h"
#include "platform/access_rights.h"
#include "platform/win_types.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;

// The predefined roots.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000005));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE |
                                  KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY |
                                  KEY_CREATE_LINK;

// RegCreateKeyExA options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);
// *lpcName is the buffer's size in characters on entry and the name's length without the
// NUL on success; ERROR_MORE_DATA when the name and its NUL do not fit.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as Windows does).
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegCloseKey(HKEY hKey);
// Puts every change made so far to the registry on the disk before it returns, as NT writes the
// key's hive out; a closed handle gives ERROR_INVALID_HANDLE, a deleted key ERROR_KEY_DELETED.
// No right is needed.
LONG RegFlushKey(HKEY hKey);
