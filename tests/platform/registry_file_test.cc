#include "platform/registry/registry_file.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/registry/registry.h"

namespace {

bool SameKeys(const std::vector<RegFileKey>& a, const std::vector<RegFileKey>& b, std::string* why) {
  if (a.size() != b.size()) {
    *why = "key count";
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].path != b[i].path || a[i].remove != b[i].remove || a[i].values.size() != b[i].values.size()) {
      *why = "key " + a[i].path;
      return false;
    }
    for (size_t j = 0; j < a[i].values.size(); ++j) {
      const RegFileValue& x = a[i].values[j];
      const RegFileValue& y = b[i].values[j];
      if (x.name != y.name || x.remove != y.remove || (!x.remove && (x.type != y.type || x.data != y.data))) {
        *why = "value " + x.name + " of " + a[i].path;
        return false;
      }
    }
  }
  return true;
}

TEST(RegFileTest, EveryValueReadsBackWithItsBytes) {
  std::mt19937 random(20261220);
  const DWORD types[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, 0xFFFF0001};
  std::vector<RegFileKey> keys(3);
  keys[0].path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\r";
  keys[1].path = "HKEY_CURRENT_USER\\\xc3\xa9t\xc3\xa9 ]x";
  keys[2].path = "HKEY_USERS\\gone";
  keys[2].remove = true;
  for (int i = 0; i < 300; ++i) {
    RegFileValue v;
    v.name = i == 0 ? "" : "v" + std::to_string(i) + (i % 7 == 0 ? "\"\\\xff" : "");
    v.type = types[random() % std::size(types)];
    size_t size = random() % (i % 10 == 0 ? 300 : 12);
    for (size_t j = 0; j < size; ++j) v.data.push_back(static_cast<char>(random() % (i % 3 == 0 ? 96 : 256)));
    if (i % 4 == 0 && v.type == REG_SZ) v.data = std::string("printable \"text\" \\ ") + '\0';
    keys[i % 2].values.push_back(v);
  }
  keys[0].values.push_back(RegFileValue{"removed", true, 0, "", 0});

  std::string text, error;
  ASSERT_TRUE(FormatRegFile(keys, &text, &error)) << error;
  std::vector<RegFileKey> read;
  ASSERT_TRUE(ParseRegFile(text, &read, &error)) << error;
  std::string why;
  EXPECT_TRUE(SameKeys(keys, read, &why)) << why;

  // Hex lists are wrapped, as regedit writes them; CRLF lines read the same.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // Continuation lines of a hex list (a first line's length depends on the name).
    if (line.rfind("  ", 0) == 0) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    start = end + 1;
  }
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  read.clear();
  ASSERT_TRUE(ParseRegFile(crlf, &read, &error)) << error;
  EXPECT_TRUE(SameKeys(keys, read, &why)) << why;
}

TEST(RegFileTest, ForgivingWhereRegeditIs) {
  const std::string text =
      "REGEDIT4\n"
      "; comment\n"
      "  [HKEY_LOCAL_MACHINE\\a]   \n"
      "\"x\" = dword:1\n"
      "@ = hex(0):\n"
      "\"y\"=hex:01, 02 ,\\\n"
      "\t03,\n";
  std::vector<RegFileKey> keys;
  std::string error;
  ASSERT_TRUE(ParseRegFile(text, &keys, &error)) << error;
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].values.size(), 3u);
  EXPECT_EQ(keys[0].values[0].data, std::string("\1\0\0\0", 4));
  EXPECT_EQ(keys[0].values[1].type, REG_NONE);
  EXPECT_EQ(keys[0].values[1].data, "");
  EXPECT_EQ(keys[0].values[2].data, "\1\2\3");
  EXPECT_EQ(keys[0].values[2].line, 6);
}

TEST(RegFileTest, NamesWithLineBreaksCannotBeWritten) {
  std::vector<RegFileKey> keys(1);
  keys[0].path = "HKEY_USERS\\a";
  keys[0].values.push_back(RegFileValue{"two\nlines", false, REG_SZ, "x", 0});
  std::string text, error;
  EXPECT_FALSE(FormatRegFile(keys, &text, &error));
  EXPECT_NE(error.find("line break"), std::string::npos);
}

TEST(RegFileTest, Utf16Errors) {
  std::vector<RegFileKey> keys;
  std::string error;
  // An unpaired surrogate on the third line.
  std::string bytes = "\xff\xfe";
  for (char c : std::string("REGEDIT4\n\n")) bytes += std::string{c, '\0'};
  bytes += std::string("\x00\xd8\x41\x00", 4);
  EXPECT_FALSE(ParseRegFile(bytes, &keys, &error));
  EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
  // Odd string bytes in a version 5 hex(1).
  EXPECT_FALSE(ParseRegFile("Windows Registry Editor Version 5.00\n[HKEY_USERS\\a]\n\"s\"=hex(1):41\n", &keys, &error));
  EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
}

}  // namespace
