// kxreg as a user runs it: each test works in prefixes of its own, given through KESTRIX_PREFIX.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kDone[] = "The operation completed successfully.\n";
constexpr char kNotFound[] = "unable to find the";

class KxregTest : public ::testing::Test {
 protected:
  // Runs kxreg in the prefix `root` (the first prefix unless given).
  kxtest::RunResult Reg(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& root = "") {
    return kxtest::Run(kxtest::ProgramPath("kxreg"), args,
                       {"KESTRIX_PREFIX=" + (root.empty() ? Prefix() : root)}, input);
  }
  void Ok(const std::vector<std::string>& args, const std::string& root = "") {
    kxtest::RunResult r = Reg(args, "", root);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(r.err, "");
  }
  std::string Prefix() const { return dir_.File("prefix"); }
  std::string Other() const { return dir_.File("other"); }
  std::string Query(const std::string& key, const std::string& root = "") {
    kxtest::RunResult r = Reg({"query", key, "/s"}, "", root);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  kxtest::TempDir dir_;
};

// One value of every type, with bytes outside ASCII in names and data.
struct TypedValue {
  const char* name;
  const char* type;
  std::string data;
  std::string shown;
};

const std::vector<TypedValue>& EveryType() {
  static const std::vector<TypedValue> values = {
      {"sz", "REG_SZ", "plain text", "plain text"},
      {"sz high", "REG_SZ", "caf\xc3\xa9 \xff\x80 end", "caf\xc3\xa9 \xff\x80 end"},
      {"sz quote", "REG_SZ", "say \"hi\" \\ bye", "say \"hi\" \\ bye"},
      {"expand", "REG_EXPAND_SZ", "%SystemRoot%\\x", "%SystemRoot%\\x"},
      {"multi", "REG_MULTI_SZ", "one\\0tw\xc3\xb6\\0three", "one\\0tw\xc3\xb6\\0three"},
      {"dword", "REG_DWORD", "0x12345678", "0x12345678"},
      {"dword decimal", "REG_DWORD", "4294967295", "0xffffffff"},
      {"qword", "REG_QWORD", "0x0102030405060708", "0x102030405060708"},
      {"binary", "REG_BINARY", "00ff10ABcd", "00FF10ABCD"},
      {"binary empty", "REG_BINARY", "", ""},
      {"none", "REG_NONE", "0a0b", "0A0B"},
      {"n\xc3\xa4me", "REG_SZ", "named in UTF-8", "named in UTF-8"},
  };
  return values;
}

TEST_F(KxregTest, EveryTypeSurvivesAddQueryExportAndImport) {
  const std::string key = "HKLM\\SOFTWARE\\Kx Test";
  for (const TypedValue& v : EveryType()) Ok({"add", key, "/v", v.name, "/t", v.type, "/d", v.data});
  Ok({"add", key + "\\Sub", "/ve", "/d", "default"});
  Ok({"add", key + "\\Sub\\Empty"});

  std::string expected = "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kx Test\n";
  for (const TypedValue& v : EveryType()) {
    expected += std::string("    ") + v.name + "    " + v.type + "    " + v.shown + "\n";
  }
  expected += "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kx Test\\Sub\n    (Default)    REG_SZ    default\n";
  expected += "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kx Test\\Sub\\Empty\n";
  EXPECT_EQ(Query(key), expected);

  const std::string file = dir_.File("export.reg");
  Ok({"export", key, file});
  const std::string exported = kxtest::ReadFile(file);
  EXPECT_EQ(exported.substr(0, 10), "REGEDIT4\n\n");
  EXPECT_NE(exported.find("\"sz\"=\"plain text\"\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"sz quote\"=\"say \\\"hi\\\" \\\\ bye\"\n"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"dword\"=dword:12345678\n"), std::string::npos) << exported;
  // Bytes outside printable ASCII go as hex(1), so the file is ASCII apart from names.
  EXPECT_NE(exported.find("\"sz high\"=hex(1):63,61,66,c3,a9,20,ff,80,20,65,6e,64,00\n"), std::string::npos)
      << exported;

  // Into a fresh prefix: the same listing, and an export of it is the same file.
  Ok({"import", file}, Other());
  EXPECT_EQ(Query(key, Other()), expected);
  const std::string again = dir_.File("again.reg");
  Ok({"export", key, again}, Other());
  EXPECT_EQ(kxtest::ReadFile(again), exported);
}

TEST_F(KxregTest, QueryForms) {
  const std::string key = "HKCU\\Software\\q";
  Ok({"add", key, "/v", "Name", "/d", "x"});
  Ok({"add", key + "\\b", "/v", "name", "/t", "REG_DWORD", "/d", "1"});
  Ok({"add", key + "\\A"});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"query", key},
       0,
       "\nHKEY_CURRENT_USER\\Software\\q\n    Name    REG_SZ    x\n\nHKEY_CURRENT_USER\\Software\\q\\A\n"
       "HKEY_CURRENT_USER\\Software\\q\\b\n"},
      {{"QUERY", key, "-V", "NAME"}, 0, "\nHKEY_CURRENT_USER\\Software\\q\n    Name    REG_SZ    x\n"},
      {{"query", key, "/ve"}, 0, "\nHKEY_CURRENT_USER\\Software\\q\n    (Default)    REG_SZ    (value not set)\n"},
      {{"query", key, "/v", "name", "/s"},
       0,
       "\nHKEY_CURRENT_USER\\Software\\q\n    Name    REG_SZ    x\n"
       "\nHKEY_CURRENT_USER\\Software\\q\\b\n    name    REG_DWORD    0x1\n\nEnd of search: 2 match(es) found.\n"},
      {{"query", "hkey_current_user\\software\\Q\\B"}, 0, "\nHKEY_CURRENT_USER\\software\\Q\\B\n    name    REG_DWORD    0x1\n"},
      {{"query", key, "/v", "absent"}, 1, ""},
      {{"query", key + "\\absent"}, 1, ""},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Reg(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    if (c.status != 0) {
      EXPECT_NE(r.err.find(kNotFound), std::string::npos) << r.err;
    }
  }
}

TEST_F(KxregTest, AddDataForms) {
  const std::string key = "HKLM\\SOFTWARE\\forms";
  Ok({"add", key, "/v", "list", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b##c"});
  Ok({"add", key, "/v", "empty list", "/t", "reg_multi_sz"});
  Ok({"add", key, "/v", "empty sz"});
  const std::string file = dir_.File("forms.reg");
  Ok({"export", key, file});
  const std::string text = kxtest::ReadFile(file);
  EXPECT_NE(text.find("\"list\"=hex(7):61,00,62,00,00,63,00,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"empty list\"=hex(7):00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"empty sz\"=\"\"\n"), std::string::npos) << text;

  // Bad data is refused and nothing is written.
  const std::vector<std::vector<std::string>> bad = {
      {"/t", "REG_DWORD", "/d", "4294967296"}, {"/t", "REG_DWORD", "/d", "-1"}, {"/t", "REG_DWORD", "/d", "12x"},
      {"/t", "REG_QWORD", "/d", "0x"},        {"/t", "REG_BINARY", "/d", "abc"}, {"/t", "REG_BINARY", "/d", "zz"},
      {"/t", "REG_WHATEVER", "/d", "1"},       {"/s", "#", "/d", "a#b"},
  };
  for (const auto& extra : bad) {
    std::vector<std::string> args = {"add", key, "/v", "bad"};
    args.insert(args.end(), extra.begin(), extra.end());
    kxtest::RunResult r = Reg(args);
    EXPECT_EQ(r.status, 1) << extra[1] << " " << extra.back();
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(Reg({"query", key, "/v", "bad"}).status, 1);
}

TEST_F(KxregTest, AskBeforeOverwritingOrDeleting) {
  const std::string key = "HKLM\\SOFTWARE\\ask";
  Ok({"add", key, "/v", "v", "/d", "first"});
  kxtest::RunResult r = Reg({"add", key, "/v", "v", "/d", "second"}, "no\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Value v exists, overwrite(Yes/No)? The operation was canceled by the user.\n");
  EXPECT_NE(Query(key).find("first"), std::string::npos);
  r = Reg({"add", key, "/v", "v", "/d", "second"}, "maybe\nYes\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Value v exists, overwrite(Yes/No)? Value v exists, overwrite(Yes/No)? " + std::string(kDone));
  EXPECT_NE(Query(key).find("second"), std::string::npos);
  // The end of the input is No.
  r = Reg({"delete", key});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\ask (Yes/No)? ", 0), 0u) << r.out;
  r = Reg({"delete", key}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Reg({"query", key}).status, 1);
}

TEST_F(KxregTest, DeleteForms) {
  const std::string key = "HKLM\\SOFTWARE\\del";
  Ok({"add", key, "/v", "a", "/d", "1"});
  Ok({"add", key, "/v", "b", "/d", "2"});
  Ok({"add", key, "/ve", "/d", "d"});
  Ok({"add", key + "\\child\\grandchild", "/v", "c", "/d", "3"});
  Ok({"delete", key, "/v", "A", "/f"});
  Ok({"delete", key, "/ve", "/f"});
  EXPECT_EQ(Query(key),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\del\n    b    REG_SZ    2\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child\\grandchild\n    c    REG_SZ    3\n");
  Ok({"delete", key, "/va", "/f"});
  EXPECT_EQ(Reg({"query", key, "/v", "b"}).status, 1);
  kxtest::RunResult r = Reg({"delete", key, "/v", "absent", "/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kNotFound), std::string::npos);
  // The whole tree goes at once.
  Ok({"delete", key, "/f"});
  EXPECT_EQ(Reg({"query", key}).status, 1);
  EXPECT_EQ(Reg({"delete", "HKLM", "/f"}).status, 1);
}

TEST_F(KxregTest, ImportAppliesDeletionsAndOtherEncodings) {
  Ok({"add", "HKLM\\SOFTWARE\\imp\\gone", "/v", "x", "/d", "1"});
  Ok({"add", "HKLM\\SOFTWARE\\imp", "/v", "drop", "/d", "1"});
  // Version 5 in UTF-16LE with BOM: quoted text and hex(2) strings become UTF-8 bytes.
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\imp\\gone]\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\imp]\r\n"
      u"\"drop\"=-\r\n"
      u"\"t\u00e9xt\"=\"\u00e9t\u00e9\"\r\n"
      u"\"path\"=hex(2):25,00,41,00,25,00,e9,00,00,00\r\n"
      u"\"bin\"=hex:01,02,\\\r\n  03\r\n";
  std::string bytes = "\xff\xfe";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  const std::string file = dir_.File("v5.reg");
  kxtest::WriteFile(file, bytes);
  Ok({"import", file});
  EXPECT_EQ(Query("HKLM\\SOFTWARE\\imp"),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\imp\n"
            "    t\xc3\xa9xt    REG_SZ    \xc3\xa9t\xc3\xa9\n"
            "    path    REG_EXPAND_SZ    %A%\xc3\xa9\n"
            "    bin    REG_BINARY    010203\n");

  // UTF-8 with BOM and REGEDIT4.
  kxtest::WriteFile(file, "\xef\xbb\xbfREGEDIT4\n[HKEY_USERS\\u8]\n; a comment\n@=\"d\"\n");
  Ok({"import", file});
  EXPECT_EQ(Query("HKU\\u8"), "\nHKEY_USERS\\u8\n    (Default)    REG_SZ    d\n");
}

TEST_F(KxregTest, MalformedImportNamesItsLineAndChangesNothing) {
  Ok({"add", "HKLM\\SOFTWARE\\keep", "/v", "v", "/d", "before"});
  const std::string before = Query("HKLM");
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"REGEDIT5\n", 1},
      {"REGEDIT4\n\n\"early\"=\"x\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=\"after\"\n\"w\"=hex:01,0g\n", 4},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=\"after\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=\"after\"\n[HKEY_NOWHERE\\x]\n", 4},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\new\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=hex:01,\\\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\" \"x\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"a\\q\"=\"x\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=\"x\"\ngarbage\n", 4},
      {"\xfe\xff\0R", 1},
  };
  const std::string file = dir_.File("bad.reg");
  for (const Case& c : cases) {
    kxtest::WriteFile(file, c.text);
    kxtest::RunResult r = Reg({"import", file});
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.err.find(file + ", line " + std::to_string(c.line) + ": "), std::string::npos) << c.text << r.err;
    EXPECT_EQ(Query("HKLM"), before) << c.text;
  }
  kxtest::RunResult r = Reg({"import", dir_.File("absent.reg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read " + dir_.File("absent.reg")), std::string::npos) << r.err;
}

TEST_F(KxregTest, ExportAsksBeforeReplacingAFile) {
  Ok({"add", "HKLM\\SOFTWARE\\ex", "/v", "v", "/d", "1"});
  const std::string file = dir_.File("out.reg");
  kxtest::WriteFile(file, "precious");
  kxtest::RunResult r = Reg({"export", "HKLM\\SOFTWARE\\ex", file}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kxtest::ReadFile(file), "precious");
  Ok({"export", "HKLM\\SOFTWARE\\ex", file, "/y"});
  EXPECT_EQ(kxtest::ReadFile(file), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ex]\n\"v\"=\"1\"\n\n");
  r = Reg({"export", "HKLM\\SOFTWARE\\absent", dir_.File("none.reg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kNotFound), std::string::npos);
}

TEST_F(KxregTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err_start;
  } cases[] = {
      {{}, "ERROR: Invalid syntax"},
      {{"frobnicate"}, "ERROR: Invalid syntax: unknown command frobnicate"},
      {{"query"}, "ERROR: Invalid syntax: query needs KEY"},
      {{"query", "HKLM", "/x"}, "ERROR: Invalid syntax: unexpected argument /x"},
      {{"query", "HKLM", "/v"}, "ERROR: Invalid syntax"},
      {{"add", "HKLM\\x", "/v", "a", "/ve"}, "ERROR: Invalid syntax"},
      {{"delete", "HKLM\\x", "/va", "/v", "a"}, "ERROR: Invalid syntax"},
      {{"export", "HKLM"}, "ERROR: Invalid syntax: export needs KEY and FILE"},
      {{"query", "HKEY_NOWHERE\\x"}, "ERROR: Invalid key name."},
      {{"query", "\\\\machine\\HKLM\\x"}, "ERROR: Invalid key name."},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Reg(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
  }
  for (const char* help : {"--help", "/?"}) {
    kxtest::RunResult r = Reg({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage:\n  kxreg query KEY", 0), 0u) << r.out;
  }
}

}  // namespace
