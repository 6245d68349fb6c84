/*
 * Exercises the registry calls inside one process and checks the result codes, sizes, names and
 * bytes they give back. Tests on the fixture start from an emptied base key, and its helpers wrap
 * the raw calls so that a test can compare strings and lists. Where the calls cannot show what
 * matters, a test opens registry.db with SQLite itself and looks at rows or at the write-ahead
 * log. The log tests at the end do without the fixture, so each removes the key it made under
 * SOFTWARE itself.
 */
#include "platform/registry/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/registry/registry_store.h"
#include "tests/platform/registry_tree.h"
#include "tests/support/test_support.h"

namespace {

// The pointer is good only while the string lives unchanged, so it is passed straight into a call
// and not kept.
const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
// Counts every byte in the string, embedded NULs included, but not the string's own hidden
// terminator. std::string("x\0", 2) gives 2, while "x" gives 1.
DWORD Size(const std::string& s) { return static_cast<DWORD>(s.size()); }

// A key made fresh for each test under HKLM\SOFTWARE\kxtest, closed at the end.
class RegistryTest : public ::testing::Test {
 protected:
  // The store outlives a test and TearDown only closes the handle, so whatever an earlier test or
  // run left is removed here first. If the create fails, the fatal assertion keeps the test body
  // from running with a null base_.
  void SetUp() override {
    kxtest::DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest");
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxtest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &base_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(base_); }

  // Makes the key below base_, or opens it when it is there already; the caller must close the
  // handle. The check is EXPECT because ASSERT cannot be used in a function that returns a value,
  // so after a failure the test goes on with whatever handle the call left.
  HKEY Create(const std::string& path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(base_, path.c_str(), 0, nullptr, 0, sam, nullptr, &key, disposition), ERROR_SUCCESS)
        << path;
    return key;
  }
  // Adds no terminator: a test that wants a NUL stored puts it into data. Set(k, "v", REG_SZ, "x")
  // stores one byte.
  LONG Set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key, name, 0, type, Bytes(data), Size(data));
  }
  // The value's type and bytes, read with a buffer of exactly its size.
  LONG Get(HKEY key, const char* name, DWORD* type, std::string* data) {
    DWORD size = 0;
    // The first call has no buffer and only learns the size. An error here, such as a missing
    // value, is returned with data untouched.
    LONG r = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    // Even for an empty value data() is not null afterwards, so the second call still counts as
    // one with a buffer.
    data->assign(size, '\0');
    return RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
  }
  // Names by index from 0 until ERROR_NO_MORE_ITEMS.
  using Enumerator = LONG (*)(HKEY, DWORD, char*, DWORD*);
  // Enumerator is a plain function pointer, so the lambdas passed in cannot capture anything.
  std::vector<std::string> Names(HKEY key, Enumerator enumerate) {
    std::vector<std::string> names;
    // Room for a key name of the longest allowed length, 255 characters, and its NUL.
    char name[256];
    for (DWORD i = 0;; ++i) {
      // The call overwrites size with the length of the name it found, so the full capacity must
      // be given again in each round.
      DWORD size = sizeof name;
      LONG r = enumerate(key, i, name, &size);
      if (r == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(r, ERROR_SUCCESS);
      // An error such as ERROR_KEY_DELETED would come back for every index, so the loop must end
      // here or it would never stop.
      if (r != ERROR_SUCCESS) break;
      // On success size is the length without the NUL, which also gives the unnamed value
      // correctly as an empty string.
      names.emplace_back(name, size);
    }
    return names;
  }
  std::vector<std::string> Subkeys(HKEY key) {
    return Names(key, [](HKEY k, DWORD i, char* name, DWORD* size) {
      return RegEnumKeyExA(k, i, name, size, nullptr, nullptr, nullptr, nullptr);
    });
  }
  std::vector<std::string> ValueNames(HKEY key) {
    return Names(key, [](HKEY k, DWORD i, char* name, DWORD* size) {
      return RegEnumValueA(k, i, name, size, nullptr, nullptr, nullptr, nullptr);
    });
  }

  HKEY base_ = nullptr;
};

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  // Starts as a non-null value so that the check below proves the failed open itself wrote null.
  HKEY key = reinterpret_cast<HKEY>(0x1);
  EXPECT_EQ(RegOpenKeyExA(base_, "absent\\deeper", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  HKEY k = Create("present");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A null name asks for the key's unnamed default value, which a new key does not have.
  EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(base_, "absent"), ERROR_FILE_NOT_FOUND);
  char name[16];
  DWORD n = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  n = sizeof name;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
}

TEST_F(RegistryTest, CreateMakesEveryMissingLevelAndReportsDisposition) {
  DWORD disposition = 0;
  HKEY k = Create("a\\b\\c", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(k);
  // The same path in other letters must find the existing levels. The enumeration below then still
  // gives "c", not "C", since the first spelling is the one kept.
  k = Create("A\\B\\C", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(k);
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\KXTEST\\a\\b", 0, KEY_READ, &opened), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(opened), std::vector<std::string>{"c"});
  RegCloseKey(opened);
}

TEST_F(RegistryTest, QueryBufferSizes) {
  HKEY k = Create("sizes");
  // The explicit length keeps the trailing NUL, which makes the value 6 bytes long and not 5.
  const std::string data("hello\0", 6);
  ASSERT_EQ(Set(k, "v", REG_SZ, data), ERROR_SUCCESS);
  struct Case {
    bool with_buffer;
    DWORD given;
    LONG result;
    DWORD size_after;
  } cases[] = {
      {false, 0, ERROR_SUCCESS, 6},   // no buffer: the size alone
      {false, 99, ERROR_SUCCESS, 6},  // no buffer, whatever *lpcbData held
      {true, 0, ERROR_MORE_DATA, 6},
      {true, 5, ERROR_MORE_DATA, 6},  // one short: the NUL the caller stored counts
      {true, 6, ERROR_SUCCESS, 6},    // exact
      {true, 64, ERROR_SUCCESS, 6},
  };
  for (const Case& c : cases) {
    // The real buffer always has 64 bytes; only the size told to the call varies. A case that
    // claims 5 bytes therefore tests the refusal without risking an overrun.
    std::string buf(64, 'x');
    DWORD size = c.given;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, &type, c.with_buffer ? reinterpret_cast<BYTE*>(buf.data()) : nullptr,
                               &size),
              c.result)
        << c.with_buffer << " " << c.given;
    // The size comes back as 6 in every case, also with ERROR_MORE_DATA, so a caller can allocate
    // that much and try again.
    EXPECT_EQ(size, c.size_after);
    EXPECT_EQ(type, REG_SZ);
    if (c.result == ERROR_SUCCESS && c.with_buffer) {
      EXPECT_EQ(buf.substr(0, 6), data);
    }
  }
  // A buffer without a size is a bad call; neither at all just asks for the type.
  BYTE b[8];
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, nullptr, b, nullptr), ERROR_INVALID_PARAMETER);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);

  // RegEnumValueA's data and name buffers follow the same rules.
  char name[8];
  // The name fits here and the data does not: 2 bytes are offered for 6.
  DWORD name_size = sizeof name, size = 2;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &name_size, nullptr, nullptr, b, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  name_size = 1;  // "v" and its NUL need 2
  // 8 bytes are enough for the 6 of data, so the refusal below can only come from the name.
  size = sizeof b;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &name_size, nullptr, nullptr, b, &size), ERROR_MORE_DATA);
  name_size = 2;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &name_size, nullptr, nullptr, b, &size), ERROR_SUCCESS);
  // name_size counts the NUL on the way in and leaves it out on the way back: 2 becomes 1.
  EXPECT_EQ(name_size, 1u);
  EXPECT_STREQ(name, "v");
  RegCloseKey(k);
}

// Runs every operation through handles opened with every grant and expects a refusal exactly when
// a needed right is missing from the handle.
TEST_F(RegistryTest, AccessRightsAreCheckedPerHandle) {
  HKEY setup = Create("rights");
  // The value and the child key give the query and the two enumerations something to find, so that
  // they get past the rights check with a real result.
  ASSERT_EQ(Set(setup, "v", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);
  HKEY sub = Create("rights\\child");
  RegCloseKey(sub);
  struct Operation {
    const char* name;
    REGSAM needed;
    LONG (*run)(HKEY);
  } operations[] = {
      {"query", KEY_QUERY_VALUE,
       [](HKEY k) {
         DWORD size = 0;
         return RegQueryValueExA(k, "v", nullptr, nullptr, nullptr, &size);
       }},
      {"set", KEY_SET_VALUE,
       [](HKEY k) {
         DWORD v = 2;
         return RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
       }},
      {"delete value", KEY_SET_VALUE, [](HKEY k) { return RegDeleteValueA(k, "absent-but-allowed"); }},
      {"create subkey", KEY_CREATE_SUB_KEY,
       [](HKEY k) {
         // Counts across calls so that each attempt uses a new name and an allowed call really
         // creates a key instead of opening one. In a first run the grants at positions 3, 7 and 8
         // make made3, made7 and made8.
         static int n = 0;
         HKEY made = nullptr;
         std::string name = "made" + std::to_string(n++);
         LONG r = RegCreateKeyExA(k, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr);
         if (r == ERROR_SUCCESS) RegCloseKey(made);
         return r;
       }},
      {"enumerate subkeys", KEY_ENUMERATE_SUB_KEYS,
       [](HKEY k) {
         char name[64];
         DWORD size = sizeof name;
         return RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
      {"enumerate values", KEY_QUERY_VALUE,
       [](HKEY k) {
         char name[64];
         DWORD size = sizeof name;
         return RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
       }},
  };
  // Opening with no rights at all succeeds; it is the later calls that are refused. DELETE alone
  // also permits none of the listed operations.
  const REGSAM grants[] = {0, KEY_QUERY_VALUE, KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_ENUMERATE_SUB_KEYS,
                           DELETE, KEY_READ, KEY_WRITE, KEY_ALL_ACCESS};
  for (REGSAM grant : grants) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(base_, "rights", 0, grant, &k), ERROR_SUCCESS);
    for (const Operation& op : operations) {
      LONG r = op.run(k);
      // Each needed bit must be in the grant. KEY_READ holds the query and enumerate rights, so it
      // passes the query and both enumerations and is refused for set, delete value and create.
      if ((grant & op.needed) == op.needed) {
        // Only the rights check matters here, so any other result counts as allowed. Deleting the
        // absent value, for one, ends in ERROR_FILE_NOT_FOUND.
        EXPECT_NE(r, ERROR_ACCESS_DENIED) << op.name << " with 0x" << std::hex << grant;
      } else {
        EXPECT_EQ(r, ERROR_ACCESS_DENIED) << op.name << " with 0x" << std::hex << grant;
      }
    }
    RegCloseKey(k);
  }
  // Deleting the handle's own key needs DELETE on it; deleting by path needs no right.
  HKEY k = Create("rights\\own");
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(base_, "rights\\own", 0, KEY_READ, &k), ERROR_SUCCESS);
  // An empty path means the key the handle itself stands for, and KEY_READ does not include
  // DELETE.
  EXPECT_EQ(RegDeleteKeyA(k, ""), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(base_, "rights\\own", 0, DELETE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, ""), ERROR_SUCCESS);
  // The handle outlives its key and still has to be closed.
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(base_, "rights", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(k, "child"), ERROR_SUCCESS);
  RegCloseKey(k);
  RegCloseKey(setup);
}

TEST_F(RegistryTest, HandleOfADeletedKey) {
  // This handle stays open while the key is deleted by its path through base_, so every later call
  // on it meets a key that is gone.
  HKEY held = Create("doomed");
  ASSERT_EQ(Set(held, "v", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(base_, "doomed"), ERROR_SUCCESS);
  DWORD size = 0;
  char name[16];
  DWORD n = sizeof name;
  HKEY sub = nullptr;
  EXPECT_EQ(RegQueryValueExA(held, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(Set(held, "v", REG_SZ, "y"), ERROR_KEY_DELETED);
  // Replacing a value that existed and adding a new one are tried separately, since either could
  // leave a row behind.
  EXPECT_EQ(Set(held, "new", REG_SZ, "y"), ERROR_KEY_DELETED);
  {
    // The refused sets left no value behind for the key that is gone.
    sqlite3* db = nullptr;
    // Rows whose key is gone cannot be reached through the registry calls, so a second, read-only
    // connection looks at the tables directly.
    ASSERT_EQ(sqlite3_open_v2((kxtest::PrefixRoot() + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Counts the values whose key_id matches no row in keys; even one would mean that a refused
    // set was stored.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM key_values WHERE key_id NOT IN (SELECT id FROM keys)", -1,
                                 &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  EXPECT_EQ(RegDeleteValueA(held, "v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExA(held, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueA(held, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExA(held, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExA(held, "", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
  // A key made again under the same name is another key: the old handle stays dead.
  HKEY again = Create("doomed");
  // The path exists again, so a handle that merely looked its path up on each call would wrongly
  // come back to life here.
  EXPECT_EQ(RegQueryValueExA(held, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // Closing works although the key is gone; only a handle already closed is invalid.
  EXPECT_EQ(RegCloseKey(held), ERROR_SUCCESS);
  RegCloseKey(again);
}

TEST_F(RegistryTest, DeleteKeyOnlyWithoutSubkeys) {
  // Creates both levels, "tree" and "leaf", and drops the handle at once.
  RegCloseKey(Create("tree\\leaf"));
  // Refused because "leaf" is still below it. Once the leaf is deleted, the same call succeeds.
  EXPECT_EQ(RegDeleteKeyA(base_, "tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(base_, "TREE\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(base_, "tree"), ERROR_SUCCESS);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(base_, "tree", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // The roots cannot be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_CONFIG, ""), ERROR_ACCESS_DENIED);
  // A null path is a bad argument and is not treated like the empty one.
  EXPECT_EQ(RegDeleteKeyA(base_, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  HKEY k = Create("Case\\MixedName");
  RegCloseKey(k);
  DWORD disposition = 0;
  k = Create("case\\MIXEDNAME", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(Set(k, "ValueName", REG_SZ, std::string("one\0", 4)), ERROR_SUCCESS);
  // The second set hits the same value: its data replaces the old, while the name stays as it was
  // first written.
  ASSERT_EQ(Set(k, "VALUENAME", REG_SZ, std::string("two\0", 4)), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), std::vector<std::string>{"ValueName"});
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Get(k, "valuename", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("two\0", 4));
  EXPECT_EQ(RegDeleteValueA(k, "VaLuEnAmE"), ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(base_, "CASE", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(parent), std::vector<std::string>{"MixedName"});
  RegCloseKey(parent);
  // Only ASCII letters fold: bytes above 0x7f are compared as they are.
  RegCloseKey(Create("Case\\\xc3\xa9"));
  // In UTF-8 these two names are the small and the capital form of one accented letter, c3 a9 and
  // c3 89. Folding them would leave two subkeys below instead of three.
  RegCloseKey(Create("Case\\\xc3\x89"));
  ASSERT_EQ(RegOpenKeyExA(base_, "CASE", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(parent).size(), 3u);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, EnumerationOrder) {
  HKEY k = Create("order");
  // The underscore tells the folding direction: it sorts before small letters but after capitals.
  // The expected order is 9, _under, Alpha, ALPHA2, beta, Beta1, delta, gamma; comparing in
  // capitals would put _under last.
  const std::vector<std::string> created = {"beta", "Alpha", "gamma", "ALPHA2", "delta", "Beta1", "_under", "9"};
  for (const std::string& name : created) RegCloseKey(Create("order\\" + name));
  std::vector<std::string> expected = created;
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    std::string la = a, lb = b;
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast to unsigned char.
    for (char& c : la) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return la < lb;
  });
  EXPECT_EQ(Subkeys(k), expected);

  // Values keep the order they were first set in, also when set again.
  for (const char* name : {"zeta", "Alpha", "", "mid"}) ASSERT_EQ(Set(k, name, REG_SZ, "x"), ERROR_SUCCESS);
  // Other letters and another type, yet still the same value: it keeps both its place and its
  // first spelling.
  ASSERT_EQ(Set(k, "ALPHA", REG_DWORD, "1234"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"zeta", "Alpha", "", "mid"}));
  ASSERT_EQ(RegDeleteValueA(k, "alpha"), ERROR_SUCCESS);
  // After a delete the name counts as new, so it goes to the end and takes the spelling used now.
  ASSERT_EQ(Set(k, "alpha", REG_SZ, "x"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), (std::vector<std::string>{"zeta", "", "mid", "alpha"}));

  // A name buffer that cannot hold the name and its NUL.
  const DWORD at = static_cast<DWORD>(std::find(expected.begin(), expected.end(), "ALPHA2") - expected.begin());
  char name[5];
  DWORD size = sizeof name;  // "ALPHA2" needs 7
  EXPECT_EQ(RegEnumKeyExA(k, at, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  FILETIME written{};
  char big[16];
  size = sizeof big;
  EXPECT_EQ(RegEnumKeyExA(k, at, big, &size, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
  EXPECT_STREQ(big, "ALPHA2");
  EXPECT_EQ(size, 6u);
  // A FILETIME counts steps of 100 ns from the year 1601, and its high half becomes nonzero after
  // about 430 seconds. Any real time of writing therefore passes.
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(k);
}

TEST_F(RegistryTest, EveryTypeKeepsItsBytes) {
  HKEY k = Create("types");
  // The type is a label stored beside the bytes and does not shape them. A two-byte REG_DWORD, a
  // string without a NUL and an unknown type must all come back as given.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"sz", REG_SZ, std::string("text\0", 5)},
      {"sz unterminated", REG_SZ, "no nul"},
      {"sz two nuls", REG_SZ, std::string("a\0\0", 3)},
      {"sz high bytes", REG_SZ, std::string("caf\xc3\xa9 \xff\x80\0", 10)},
      {"expand", REG_EXPAND_SZ, std::string("%PATH%;x\0", 9)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"multi empty", REG_MULTI_SZ, std::string("\0", 1)},
      {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"dword short", REG_DWORD, std::string("\x01\x02", 2)},
      {"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"binary", REG_BINARY, std::string("\0\x01\xfe\xff", 4)},
      {"binary empty", REG_BINARY, ""},
      {"none", REG_NONE, std::string("\0\0\x7f", 3)},
      {"big endian", REG_DWORD_BIG_ENDIAN, std::string("\x12\x34\x56\x78", 4)},
      {"unknown type", 0x12345, "odd"},
      {"large", REG_BINARY, std::string(200000, '\xa5')},
      {"", REG_SZ, std::string("default\0", 8)},
  };
  // All values are set before any is read, so a set that disturbed another value would show, and
  // the array order is also the order the enumeration below expects.
  for (const Case& c : cases) ASSERT_EQ(Set(k, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
  for (const Case& c : cases) {
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(k, c.name, &type, &data), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  // Enumeration gives the same names, types and bytes, in the order set.
  for (DWORD i = 0; i < std::size(cases); ++i) {
    char name[64];
    DWORD name_size = sizeof name, type = 0, size = 0;
    ASSERT_EQ(RegEnumValueA(k, i, name, &name_size, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::string data(size, '\0');
    // The first call replaced name_size with the name's length, which leaves no room for the NUL,
    // so the full capacity is given again. size keeps the value just learned.
    name_size = sizeof name;
    ASSERT_EQ(RegEnumValueA(k, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, name_size), cases[i].name);
    EXPECT_EQ(type, cases[i].type);
    EXPECT_EQ(data, cases[i].data);
  }
  // A null pointer is refused only when it comes with a length; with length 0 it stores an empty
  // value.
  EXPECT_EQ(RegSetValueExA(k, "null data", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExA(k, "null empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(k);
}

// NT's limits: a key name of 255 characters, 512 levels below the root (counted from the root
// also when a key is made below an open handle). A refused create makes none of its levels.
TEST_F(RegistryTest, KeyNameAndDepthLimits) {
  HKEY key = nullptr;
  const std::string longest(255, 'n');
  // The overlong name is the second level on purpose: a create that made its levels one by one
  // before checking would leave "made" behind, which the open further down would find.
  const std::string too_long = "made\\" + std::string(256, 'n');
  HKEY named = Create(longest);
  RegCloseKey(named);
  EXPECT_EQ(RegCreateKeyExA(base_, too_long.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(base_, too_long.c_str(), 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExA(base_, "made", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // base_ is HKLM\SOFTWARE\kxtest, two levels down: 510 more reach the deepest level.
  std::string path = "d";
  // "d" is level 3 and the loop adds one level for each number from 4 to 512, which is 509;
  // together these are the 510.
  for (int level = 4; level <= 512; ++level) path += "\\k";
  HKEY deepest = Create(path);
  // With a null handle the checks below would fail for the wrong reason, so the test stops here.
  ASSERT_NE(deepest, nullptr);
  // The path has just one level, but it would be level 513 counted from the root.
  EXPECT_EQ(RegCreateKeyExA(deepest, "below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // Shows that the refusals are about depth alone: an ordinary create still works after them.
  EXPECT_EQ(RegCreateKeyExA(base_, "e\\f", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegCreateKeyExA(base_, (path + "\\more\\levels").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  // An open below the deepest level is simply not found, which also shows that the refused create
  // left nothing there.
  EXPECT_EQ(RegOpenKeyExA(deepest, "more", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  RegCloseKey(deepest);
}

TEST_F(RegistryTest, BadHandlesAndArguments) {
  HKEY k = Create("handles");
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // the roots are always open
  // k was closed above, and every open and create in the loop is refused, so no new key can take
  // over its value meanwhile.
  const HKEY bad[] = {k, nullptr, reinterpret_cast<HKEY>(0xdeadbeef), reinterpret_cast<HKEY>(0x80000004)};
  for (HKEY h : bad) {
    HKEY out = nullptr;
    DWORD size = 0;
    char name[8];
    DWORD n = sizeof name;
    EXPECT_EQ(RegOpenKeyExA(h, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyExA(h, "x", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(h, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(h, "x", REG_SZ, "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExA(h, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumValueA(h, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyA(h, "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueA(h, "x"), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(RegOpenKeyExA(base_, "", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  char name[8];
  // With a name buffer but no size, the call cannot know how much it may write.
  EXPECT_EQ(RegEnumKeyExA(base_, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// A batch keeps every change its calls make, or none when it fails; a call that fails inside it
// keeps its own all-or-nothing.
TEST_F(RegistryTest, ABatchOfCallsIsOneChange) {
  // Opens the key for reading just to see whether it is there. Called within a batch it also sees
  // that batch's changes, before they are kept.
  const auto exists = [&](const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(base_, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  };
  // Work that fails: nothing of it stays, the keys made before the failure included.
  EXPECT_EQ(RegistryWriteAll([&]() -> LONG {
              HKEY a = Create("a");
              EXPECT_EQ(Set(a, "v", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
              RegCloseKey(a);
              EXPECT_TRUE(exists("a"));  // seen inside
              // The returned error is what undoes the batch, and RegistryWriteAll hands the same
              // code back to its caller.
              return ERROR_CANTWRITE;
            }),
            ERROR_CANTWRITE);
  EXPECT_FALSE(exists("a"));
  // Work that succeeds keeps everything, also a call that failed inside it and kept nothing.
  EXPECT_EQ(RegistryWriteAll([&]() -> LONG {
              RegCloseKey(Create("a"));
              HKEY too_deep = nullptr;
              // "b" alone would be a valid key, but the 300-character name below it is over the
              // limit of 255, so the call makes neither. The work does not return this error, so
              // the batch goes on.
              EXPECT_EQ(RegCreateKeyExA(base_, (std::string("b\\") + std::string(300, 'n')).c_str(), 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, &too_deep, nullptr),
                        ERROR_INVALID_PARAMETER);
              // A nested batch joins this one.
              EXPECT_EQ(RegistryWriteAll([&]() -> LONG {
                          RegCloseKey(Create("c"));
                          return ERROR_SUCCESS;
                        }),
                        ERROR_SUCCESS);
              return ERROR_SUCCESS;
            }),
            ERROR_SUCCESS);
  EXPECT_TRUE(exists("a"));
  EXPECT_FALSE(exists("b"));
  EXPECT_TRUE(exists("c"));
}

TEST_F(RegistryTest, ThreadsShareTheStore) {
  constexpr int kThreads = 4;
  constexpr int kChanges = 200;
  std::vector<std::thread> threads;
  // Each thread counts only in its own element, so no lock is needed; the totals are read after
  // all threads have been joined.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HKEY k = nullptr;
      // All threads race to create the same key: one makes it and the others open it, and each
      // gets a handle of its own.
      if (RegCreateKeyExA(base_, "threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < kChanges; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (Set(k, name.c_str(), REG_SZ, name) != ERROR_SUCCESS) ++failures[t];
      }
      RegCloseKey(k);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  HKEY k = Create("threads");
  // The names differ by thread and number, t0_0 to t3_199, so 4 times 200 sets must leave 800
  // values. A lost set would lower the count.
  EXPECT_EQ(ValueNames(k).size(), static_cast<size_t>(kThreads * kChanges));
  RegCloseKey(k);
}

}  // namespace

// One transaction far larger than the log may stay (a big import), then its deletion: the
// store's write-ahead log is left no larger than its limit, and the data is all there between.
// RegFlushKey returns once the changes are in the database file itself: a copy of that file
// alone, without its log, holds them.
TEST_F(RegistryTest, FlushPutsTheChangesInTheDatabaseFile) {
  HKEY key = Create("flushed");
  // The process id makes the marker differ from one left by another run, so the single match
  // expected below is the value set here.
  const std::string marker = "flushed-" + std::to_string(getpid());
  ASSERT_EQ(Set(key, "v", REG_SZ, marker), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  const std::string copy = kxtest::PrefixRoot() + "/flushed-copy.db";
  std::error_code ec;
  // SQLite looks for a log named after the file it opens. Under its new name the copy has none, so
  // only what is in the database file itself can be read.
  std::filesystem::copy_file(kxtest::PrefixRoot() + "/registry.db", copy,
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM key_values WHERE data = ?", -1, &st, nullptr), SQLITE_OK);
  // Bound as a blob because in SQLite a text never equals a blob, even with the same bytes; a text
  // marker would not match the stored data.
  sqlite3_bind_blob(st, 1, marker.data(), static_cast<int>(marker.size()), SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
  unlink(copy.c_str());

  // A root handle can be flushed too, without opening any key.
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_INVALID_HANDLE);
}

TEST(RegistryLog, LargeTransactionsDoNotLeaveALargeLog) {
  const std::string log = kxtest::PrefixRoot() + "/registry.db-wal";
  // 64 MiB. The 80 values of 1 MiB each come to more than that in one transaction, so the log has
  // to grow past the limit and be cut back afterwards.
  constexpr off_t kLimit = off_t{64} << 20;
  constexpr int kValues = 80;
  const std::string chunk(1 << 20, 'r');
  // A log file that does not exist counts as empty, which is within the limit too.
  auto LogSize = [&log] {
    struct stat st;
    return stat(log.c_str(), &st) == 0 ? st.st_size : off_t{0};
  };
  int64_t root = 0;
  ASSERT_TRUE(RegistryRootKey(HKEY_LOCAL_MACHINE, &root));
  // All the values go through one RegistryWrite, so they are a single transaction; a set per value
  // would never make the log this large at once. The first error ends the loop and becomes the
  // result.
  ASSERT_EQ(RegistryWrite([&](RegistryTxn& txn) -> LONG {
              int64_t key = 0;
              LONG r = txn.WalkPath(root, "SOFTWARE\\kxbig", true, &key);
              for (int i = 0; r == ERROR_SUCCESS && i < kValues; ++i) {
                r = txn.SetValue(key, "v" + std::to_string(i), REG_BINARY, chunk);
              }
              return r;
            }),
            ERROR_SUCCESS);
  // Measured right after the write returns, so the log must have been cut back by then and not at
  // some later change.
  EXPECT_LE(LogSize(), kLimit);
  ASSERT_EQ(RegistryRead([&](RegistryTxn& txn) -> LONG {
              int64_t key = 0;
              LONG r = txn.WalkPath(root, "SOFTWARE\\kxbig", false, &key);
              RegistryValue value;
              for (int i = 0; r == ERROR_SUCCESS && i < kValues; ++i) {
                r = txn.GetValue(key, "v" + std::to_string(i), &value);
                // A mismatch is turned into an error code so that it ends the loop and fails the
                // check around the whole read.
                if (r == ERROR_SUCCESS && value.data != chunk) r = ERROR_INVALID_DATA;
              }
              return r;
            }),
            ERROR_SUCCESS);
  // The deletion is a second large change for the log, and it is also the cleanup: the fixture
  // clears SOFTWARE\kxtest only, not this key.
  ASSERT_EQ(RegistryWrite([&](RegistryTxn& txn) -> LONG {
              int64_t key = 0;
              LONG r = txn.WalkPath(root, "SOFTWARE\\kxbig", false, &key);
              return r == ERROR_SUCCESS ? txn.DeleteTree(key) : r;
            }),
            ERROR_SUCCESS);
  EXPECT_LE(LogSize(), kLimit);
}

TEST(RegistryLog, ManySmallSetsAreCheckpointedAsTheyGo) {
  // Each set commits two or three pages; without the log's checkpoints 3000 sets would leave
  // some 8000 frames in it. With them the log starts again once its pages are in the database
  // (every 1000 frames), so it never holds many more than that.
  constexpr int kCheckpointedFrames = 1100;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxsmall", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  for (DWORD i = 0; i < 3000; ++i) {
    // Only two names are used in turn, so the key never holds more than two values. What could
    // grow with the 3000 sets is the log.
    ASSERT_EQ(RegSetValueExA(key, (i % 2) != 0 ? "odd" : "even", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i),
                             sizeof i),
              ERROR_SUCCESS);
  }
  // The frames the log holds now, as a checkpoint of another connection counts them.
  sqlite3* db = nullptr;
  // Opened for writing because a checkpoint copies pages into the database file.
  ASSERT_EQ(sqlite3_open_v2((kxtest::PrefixRoot() + "/registry.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // (A connection finds the log once it has read the database.)
  ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr), SQLITE_OK);
  // SQLite also reports -1 when the database has no write-ahead log, so the check for at least 0
  // shows that the log was really found.
  int frames = -1, copied = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_GE(frames, 0);
  EXPECT_LE(frames, kCheckpointedFrames);
  DWORD value = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExA(key, "odd", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  // The last pass has i = 2999, an odd number, so "odd" holds the very last set.
  EXPECT_EQ(value, 2999u);
  RegCloseKey(key);
  // The key lies outside the tree the fixture clears, so the test removes it here; its two values
  // go with it.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kxsmall"), ERROR_SUCCESS);
}
