#include "config/registry_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "tests/config/raw_registry.h"
#include "tests/support/test_support.h"

namespace {

using kxtest::DwordBytes;
using kxtest::GetRawValue;
using kxtest::SetRawValue;

const std::string kKey = "SOFTWARE\\KxTest\\Registry";

std::string Join(const std::list<std::string>& list) {
  std::string out = "[";
  for (const std::string& s : list) out += s + "|";
  return out + "]";
}

// Each reader, rendering what it yields; the output starts non-empty so that a failed read
// shows whether the reader emptied it.
using Reader = std::function<bool(const std::string& name, std::string* rendered)>;

const Reader kU16 = [](const std::string& name, std::string* out) {
  std::uint16_t v = 77;
  bool ok = CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, name, v);
  *out = std::to_string(v);
  return ok;
};
const Reader kU32 = [](const std::string& name, std::string* out) {
  std::uint32_t v = 77;
  bool ok = CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, name, v);
  *out = std::to_string(v);
  return ok;
};
const Reader kU64 = [](const std::string& name, std::string* out) {
  std::uint64_t v = 77;
  bool ok = CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, name, v);
  *out = std::to_string(v);
  return ok;
};
const Reader kBool = [](const std::string& name, std::string* out) {
  bool v = true;
  bool ok = CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, name, v);
  *out = v ? "true" : "false";
  return ok;
};
const Reader kString = [](const std::string& name, std::string* out) {
  std::string v = "stale";
  bool ok = CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, name, v);
  *out = v;
  return ok;
};
const Reader kList = [](const std::string& name, std::string* out) {
  std::list<std::string> v = {"stale"};
  bool ok = CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, name, v);
  *out = Join(v);
  return ok;
};

struct ReadCase {
  const char* what;
  DWORD type;
  std::string bytes;
  Reader reader;
  bool ok;
  std::string value;
};

TEST(RegistryRead, EachTypeAcceptsOnlyItsStoredForm) {
  const std::string s99(99, 'x');
  const std::vector<ReadCase> cases = {
      // 16-bit: REG_DWORD only, low 16 bits.
      {"u16 dword above 65535", REG_DWORD, DwordBytes(0x12345), kU16, true, "9029"},
      {"u16 dword 65535", REG_DWORD, DwordBytes(65535), kU16, true, "65535"},
      {"u16 from REG_SZ", REG_SZ, std::string("5\0", 2), kU16, false, "0"},
      {"u16 from REG_BINARY", REG_BINARY, DwordBytes(5), kU16, false, "0"},
      {"u16 dword of 5 bytes", REG_DWORD, DwordBytes(5) + '\0', kU16, false, "0"},
      // 32-bit.
      {"u32 dword", REG_DWORD, DwordBytes(0xFFFFFFFF), kU32, true, "4294967295"},
      {"u32 short dword", REG_DWORD, std::string("\x34\x12", 2), kU32, true, "4660"},
      {"u32 from REG_SZ", REG_SZ, std::string("12\0", 3), kU32, false, "0"},
      {"u32 dword of 8 bytes", REG_DWORD, DwordBytes(1) + DwordBytes(0), kU32, false, "0"},
      {"u32 from REG_QWORD", REG_QWORD, DwordBytes(1) + DwordBytes(0), kU32, false, "0"},
      // bool.
      {"bool zero", REG_DWORD, DwordBytes(0), kBool, true, "false"},
      {"bool non-zero", REG_DWORD, DwordBytes(0x100), kBool, true, "true"},
      {"bool from REG_SZ", REG_SZ, std::string("1\0", 2), kBool, false, "false"},
      {"bool dword of 5 bytes", REG_DWORD, DwordBytes(1) + '\0', kBool, false, "false"},
      // 64-bit: REG_BINARY of at most 8 bytes, little-endian, short data in the low bytes.
      {"u64 binary 8", REG_BINARY, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8), kU64,
       true, "72623859790382856"},
      {"u64 binary 4", REG_BINARY, DwordBytes(0xDEADBEEF), kU64, true, "3735928559"},
      {"u64 binary 0", REG_BINARY, "", kU64, true, "0"},
      {"u64 binary 9", REG_BINARY, std::string(9, '\x01'), kU64, false, "0"},
      {"u64 from REG_DWORD", REG_DWORD, DwordBytes(7), kU64, false, "0"},
      {"u64 from REG_QWORD", REG_QWORD, std::string(8, '\x01'), kU64, false, "0"},
      // String: any type, at most 100 bytes, up to the first zero.
      {"string 99", REG_SZ, s99 + '\0', kString, true, s99},
      {"string 100", REG_SZ, std::string(100, 'x') + '\0', kString, false, ""},
      {"string 100 bytes without zero", REG_BINARY, std::string(100, 'y'), kString, true,
       std::string(100, 'y')},
      {"string from REG_DWORD", REG_DWORD, std::string("AB\0\0", 4), kString, true, "AB"},
      {"string stops at first zero", REG_BINARY, std::string("ab\0cd", 5), kString, true,
       "ab"},
      {"string empty value", REG_SZ, "", kString, true, ""},
      // List of strings: REG_MULTI_SZ only; never past the bytes returned.
      {"list two", REG_MULTI_SZ, std::string("a\0b\0\0", 5), kList, true, "[a|b|]"},
      {"list stored empty", REG_MULTI_SZ, std::string("\0", 1), kList, true, "[|]"},
      {"list no bytes", REG_MULTI_SZ, "", kList, true, "[]"},
      {"list empty string ends it", REG_MULTI_SZ, std::string("a\0\0b\0\0", 6), kList, true,
       "[a|]"},
      {"list without terminators", REG_MULTI_SZ, std::string("a\0bc", 4), kList, true,
       "[a|bc|]"},
      {"list one unterminated", REG_MULTI_SZ, "abc", kList, true, "[abc|]"},
      {"list from REG_SZ", REG_SZ, std::string("a\0", 2), kList, false, "[]"},
  };
  int index = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "v" + std::to_string(index++);
    SetRawValue(HKEY_LOCAL_MACHINE, kKey, name, c.type, c.bytes);
    std::string rendered;
    EXPECT_EQ(c.reader(name, &rendered), c.ok);
    EXPECT_EQ(rendered, c.value);
  }
}

TEST(RegistryRead, MissingValueOrKeyFailsAndEmptiesOutput) {
  CRegistry::CreateKey(HKEY_LOCAL_MACHINE, kKey);
  for (const Reader& reader : {kU16, kU32, kU64, kBool, kString, kList}) {
    std::string rendered;
    EXPECT_FALSE(reader("no such value", &rendered));
    EXPECT_TRUE(rendered == "0" || rendered == "false" || rendered == "" || rendered == "[]")
        << rendered;
  }
  std::uint32_t v = 5;
  EXPECT_FALSE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\KxTest\\Nowhere", "x", v));
  EXPECT_EQ(v, 0u);
}

TEST(RegistryWrite, StoredForms) {
  ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, kKey));
  struct Case {
    const char* name;
    std::function<bool()> write;
    DWORD type;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"u16", [] { return CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "u16",
                                                 std::uint16_t{65535}); },
       REG_DWORD, DwordBytes(65535)},
      {"u32", [] { return CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "u32",
                                                 std::uint32_t{0x80000001}); },
       REG_DWORD, DwordBytes(0x80000001)},
      {"u64", [] { return CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "u64",
                                                 std::uint64_t{0x0102030405060708}); },
       REG_BINARY, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {"string", [] { return CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "string",
                                                    std::string("abc")); },
       REG_SZ, std::string("abc\0", 4)},
      {"list", [] { return CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "list",
                                                  std::list<std::string>{"a", "bc"}); },
       REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"empty list", [] { return CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "empty list",
                                                        std::list<std::string>{}); },
       REG_MULTI_SZ, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.write());
    auto raw = GetRawValue(HKEY_LOCAL_MACHINE, kKey, c.name);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->type, c.type);
    EXPECT_EQ(kxtest::Hex(raw->bytes), kxtest::Hex(c.bytes));
  }
}

TEST(RegistryWrite, RoundTrips) {
  ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, kKey));
  const std::string s99(99, 'q');
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "s", s99));
  std::string s;
  EXPECT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "s", s));
  EXPECT_EQ(s, s99);

  const std::list<std::string> list = {"one", "two", "three"};
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "l", list));
  std::list<std::string> back;
  EXPECT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "l", back));
  EXPECT_EQ(back, list);

  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "q", ~std::uint64_t{0}));
  std::uint64_t q = 0;
  EXPECT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "q", q));
  EXPECT_EQ(q, ~std::uint64_t{0});
}

TEST(RegistryWrite, StringOfHundredCharactersIsRefusedAndWritesNothing) {
  ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, kKey));
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "long", std::string("kept")));
  EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "long", std::string(100, 'z')));
  EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kKey, "new", std::string(250, 'z')));
  std::string s;
  EXPECT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kKey, "long", s));
  EXPECT_EQ(s, "kept");
  EXPECT_FALSE(GetRawValue(HKEY_LOCAL_MACHINE, kKey, "new").has_value());
}

TEST(RegistryWrite, MissingKeyIsNotCreated) {
  const std::string missing = "SOFTWARE\\KxTest\\Missing";
  EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, missing, "a", std::uint16_t{1}));
  EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, missing, "a", std::uint32_t{1}));
  EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, missing, "a", std::uint64_t{1}));
  EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, missing, "a", std::string("x")));
  // The list writer reports success even when it could write nothing.
  EXPECT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, missing, "a",
                                     std::list<std::string>{"x"}));
  EXPECT_FALSE(kxtest::KeyExists(HKEY_LOCAL_MACHINE, missing));
}

TEST(RegistryKeys, EnumKeyListsDirectSubkeys) {
  const std::string root = kKey + "\\Enum";
  CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, root);  // subkeys an earlier run made
  ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, root));
  std::list<std::string> names = {"stale"};
  EXPECT_FALSE(CRegistry::EnumKey(HKEY_LOCAL_MACHINE, root, names));
  EXPECT_TRUE(names.empty());

  for (const char* sub : {"beta", "Alpha", "gamma\\deep"}) {
    ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, root + "\\" + sub));
  }
  EXPECT_TRUE(CRegistry::EnumKey(HKEY_LOCAL_MACHINE, root, names));
  EXPECT_EQ(names, (std::list<std::string>{"Alpha", "beta", "gamma"}));

  names = {"stale"};
  EXPECT_FALSE(CRegistry::EnumKey(HKEY_LOCAL_MACHINE, root + "\\none", names));
  EXPECT_TRUE(names.empty());
}

TEST(RegistryKeys, EnumerationEndsAtAnEightyCharacterName) {
  struct Case {
    std::size_t length;
    std::list<std::string> expected;
  };
  for (const Case& c : {Case{79, {"a", std::string(79, 'b'), "c"}}, Case{80, {"a"}}}) {
    SCOPED_TRACE(c.length);
    const std::string root = kKey + "\\Long" + std::to_string(c.length);
    const std::string subkeys[] = {"a", std::string(c.length, 'b'), "c"};
    for (const std::string& sub : subkeys) {
      ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, root + "\\" + sub));
    }
    std::list<std::string> names;
    EXPECT_TRUE(CRegistry::EnumKey(HKEY_LOCAL_MACHINE, root, names));
    EXPECT_EQ(names, c.expected);
  }
}

TEST(RegistryKeys, DeleteKeyRemovesTheWholeTree) {
  const std::string root = kKey + "\\Tree";
  for (const char* path : {"\\a\\b\\c", "\\a\\b2", "\\d"}) {
    ASSERT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, root + path));
  }
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, root + "\\a\\b\\c", "v",
                                     std::uint32_t{1}));
  EXPECT_TRUE(CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, root));
  EXPECT_FALSE(kxtest::KeyExists(HKEY_LOCAL_MACHINE, root));
  EXPECT_TRUE(kxtest::KeyExists(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_FALSE(CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, root));
}

TEST(RegistryKeys, CreateKeyMakesMissingParentsAndOpensExisting) {
  const std::string deep = kKey + "\\x\\y\\z";
  EXPECT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, deep));
  EXPECT_TRUE(CRegistry::CreateKey(HKEY_LOCAL_MACHINE, deep));
  EXPECT_TRUE(kxtest::KeyExists(HKEY_LOCAL_MACHINE, kKey + "\\x\\y"));
}

}  // namespace
