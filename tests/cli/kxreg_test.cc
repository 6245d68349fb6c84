// kxreg as a user runs it: each test works in prefixes of its own, given through KESTRIX_PREFIX.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/scratch_volume.h"
#include "tests/support/test_support.h"

// Runs the kxreg program and compares its exit status, standard output, standard error and
// exported files, byte for byte in most checks. The fixture's helpers carry the shared steps: one
// runs a command, one demands plain success, one lists a key and one turns a key's export into a
// single comparable string. The larger tests walk a table of command lines with their expected
// results, some in one prefix where rows build on each other, others in a fresh prefix per row.
// State passes from one run of kxreg to the next only through files on disk, so the order of
// commands within a test matters.
extern char** environ;

namespace {

// Compared as the whole of standard output, newline included, so a stray prompt or extra line
// before it makes a check fail.
constexpr char kDone[] = "The operation completed successfully.\n";
constexpr char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.\n";

// gtest builds a new fixture object for each test, so dir_ and the prefixes named inside it start
// out new and one test's keys cannot reach another.
class KxregTest : public ::testing::Test {
 protected:
  // Runs kxreg in the prefix `root` (the first prefix unless given).
  kxtest::RunResult Reg(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& root = "") {
    // An empty root means the first prefix, which lets callers pass input without naming a prefix.
    // The setting goes through the environment, so kxreg finds its store the same way as in a
    // user's shell.
    return kxtest::Run(kxtest::ProgramPath("kxreg"), args,
                       {"KESTRIX_PREFIX=" + (root.empty() ? Prefix() : root)}, input);
  }
  // For commands that must succeed without asking anything. It returns void because gtest's ASSERT
  // macros need that, and a failed ASSERT here leaves only this helper: the calling test is marked
  // failed but carries on with its next line.
  void Ok(const std::vector<std::string>& args, const std::string& root = "") {
    kxtest::RunResult r = Reg(args, "", root);
    // Status comes first: after a failure the two output checks would only add noise, and err is
    // already in the message.
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, kDone);
    EXPECT_EQ(r.err, "");
  }
  // These two only name directories inside dir_. The tests make neither of them before running
  // kxreg, so a first add or import there also covers starting from nothing.
  std::string Prefix() const { return dir_.File("prefix"); }
  std::string Other() const { return dir_.File("other"); }
  // Passes /s, so the listing holds the key and the keys below it. It uses EXPECT where Ok uses
  // ASSERT, because a function returning a string cannot contain ASSERT.
  std::string Query(const std::string& key, const std::string& root = "") {
    kxtest::RunResult r = Reg({"query", key, "/s"}, "", root);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The export of key as its lines joined by '|' (header and blank lines left out), or ""
  // when the key does not exist.
  std::string Exported(const std::string& key, const std::string& root) {
    const std::string file = dir_.File("exported.reg");
    // One file name serves all calls within a test, so /y is needed: from the second call on the
    // file exists, and kxreg would ask before replacing it.
    kxtest::RunResult r = Reg({"export", key, file, "/y"}, "", root);
    // Any failed export gives "", not just a missing key. Tests that expect "" after a refused
    // command therefore read it as "nothing was stored".
    if (r.status != 0) return "";
    std::string text = kxtest::ReadFile(file), joined;
    // Starts after the header line. For "REGEDIT4\n\n[K]\n\"v\"=\"1\"\n\n" start is 9, the blank
    // line there is skipped, and the result is [K]|"v"="1".
    size_t start = text.find('\n') + 1;
    while (start < text.size()) {
      // The walk relies on the export ending in a newline, as the REGEDIT4 files compared whole in
      // the tests below do.
      size_t end = text.find('\n', start);
      // A blank line has end equal to start and adds nothing. The separator goes in front of an
      // item only when something is already there, so the result neither begins nor ends with '|'.
      if (end > start) joined += (joined.empty() ? "" : "|") + text.substr(start, end - start);
      start = end + 1;
    }
    return joined;
  }

  kxtest::TempDir dir_;
};

// One value of every type, with bytes outside ASCII in names and data.
struct TypedValue {
  const char* name;
  const char* type;
  // What is typed after /d. The field below it is what query prints for the stored value, which
  // often differs: abc comes back as 0ABC.
  std::string data;
  std::string shown;
};

const std::vector<TypedValue>& EveryType() {
  // The order of the rows matters, since query lists values in the order they were added. Numbers
  // are shown in hex without leading zeros: 4294967295 becomes 0xffffffff and 0x01020304 becomes
  // 0x1020304. REG_NONE takes its data as text and stores UTF-16LE with a two-byte NUL, so '0',
  // 'a' and U+00E9 give 3000 6100 E900 0000.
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
      {"binary odd", "REG_BINARY", "abc", "0ABC"},
      {"binary empty", "REG_BINARY", "", ""},
      {"none", "REG_NONE", "0a\xc3\xa9", "30006100E9000000"},
      {"big endian", "REG_DWORD_BIG_ENDIAN", "0x01020304", "0x1020304"},
      {"n\xc3\xa4me", "REG_SZ", "named in UTF-8", "named in UTF-8"},
  };
  return values;
}

// Takes the table through four steps: add, query, export, then import into a second prefix. The
// listing and the exported file from the first prefix are the reference for the second.
TEST_F(KxregTest, EveryTypeSurvivesAddQueryExportAndImport) {
  const std::string key = "HKLM\\SOFTWARE\\Kx Test";
  for (const TypedValue& v : EveryType()) Ok({"add", key, "/v", v.name, "/t", v.type, "/d", v.data});
  // Sub gets a named default value, while Sub\Empty is added with no switches at all. That second
  // form still stores an empty default value, which is why the listing shows a (Default) line with
  // nothing after the type.
  Ok({"add", key + "\\Sub", "/ve", "/d", "default"});
  Ok({"add", key + "\\Sub\\Empty"});

  // Builds the listing from the same table that was added, so a new row in the table is checked
  // here without further changes. Each key block starts with its full root name although HKLM was
  // typed.
  std::string expected = "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kx Test\n";
  for (const TypedValue& v : EveryType()) {
    expected += std::string("    ") + v.name + "    " + v.type + "    " + v.shown + "\n";
  }
  expected += "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kx Test\\Sub\n    (Default)    REG_SZ    default\n";
  expected += "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kx Test\\Sub\\Empty\n    (Default)    REG_SZ    \n\n";
  EXPECT_EQ(Query(key), expected);

  const std::string file = dir_.File("export.reg");
  Ok({"export", key, file});
  const std::string exported = kxtest::ReadFile(file);
  // The header is 8 characters and two newlines follow, 10 in all: the first key must come after
  // exactly one blank line.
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
  // Exporting again compares the stored types and bytes, which a listing alone could hide: two
  // different values may be shown as the same text.
  Ok({"export", key, again}, Other());
  EXPECT_EQ(kxtest::ReadFile(again), exported);
}

// SQLite opens the store's -wal and -shm by name, writes them and, as root, gives them the
// store's owner: a second name of another file there (a hard link whoever may write the
// prefix's directory could make), a link or a FIFO is refused, and the file it names is left
// as it was.
TEST_F(KxregTest, AStoreSideFileThatIsASecondNameOrNoFileIsNotOpened) {
  // This first add creates the store, so that the later runs have an existing registry.db to open
  // with a bad side file next to it.
  Ok({"add", "HKLM\\SOFTWARE\\side", "/v", "a", "/d", "1", "/f"});
  const std::string victim = dir_.File("victim");
  kxtest::WriteFile(victim, "not the store's");
  // The mode is set outright because the umask would otherwise decide it. The check after each run
  // needs a known value to notice a changed mode.
  ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
  struct Case {
    const char* side;
    const char* what;
  } cases[] = {{"-wal", "link"}, {"-shm", "link"}, {"-wal", "symlink"}, {"-shm", "fifo"}};
  for (const Case& c : cases) {
    const std::string side = Prefix() + "/registry.db" + c.side;
    // Both side files go before each round: link, symlink and mkfifo fail when the name exists,
    // and a leftover from the round before could be the reason for a refusal instead of the one
    // under test.
    unlink((Prefix() + "/registry.db-wal").c_str());
    unlink((Prefix() + "/registry.db-shm").c_str());
    if (std::string(c.what) == "link") {
      // A hard link is a regular file in its own right, so only its link count tells it from a
      // side file that SQLite made. The symlink and the FIFO differ by file type.
      ASSERT_EQ(link(victim.c_str(), side.c_str()), 0);
    } else if (std::string(c.what) == "symlink") {
      ASSERT_EQ(symlink(victim.c_str(), side.c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(side.c_str(), 0600), 0);
    }
    kxtest::RunResult r = Reg({"add", "HKLM\\SOFTWARE\\side", "/v", "b", "/d", "2", "/f"});
    EXPECT_EQ(r.status, 1) << c.side << " " << c.what;
    EXPECT_NE(r.err.find("its -wal or -shm file is a second name, a link or no regular file"), std::string::npos)
        << r.err;
    EXPECT_EQ(kxtest::ReadFile(victim), "not the store's");
    // Content alone would miss a changed mode. The mask 07777 keeps the permission, set-id and
    // sticky bits and drops the file type, leaving 0640 to compare.
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Clears the name for the next round and, being an ASSERT on success, also shows that kxreg
    // left the refused file where it was.
    ASSERT_EQ(unlink(side.c_str()), 0);
  }
  // Once the name is taken away, the store opens again, with what it held.
  Ok({"add", "HKLM\\SOFTWARE\\side", "/v", "b", "/d", "2", "/f"});
  // Value a was written before the refusals, so finding it shows that the four failed runs did not
  // cost the store its content.
  EXPECT_NE(Query("HKLM\\SOFTWARE\\side").find("    a    REG_SZ    1"), std::string::npos);
}

// Fixes the exact layout of query's listing: where blank lines fall, what is shown for keys
// without values, and how names are matched and spelled.
TEST_F(KxregTest, QueryForms) {
  const std::string key = "HKCU\\Software\\q";
  Ok({"add", key, "/v", "Name", "/d", "x"});
  Ok({"add", key + "\\b", "/v", "name", "/t", "REG_DWORD", "/d", "1"});
  // Only the deepest key gets a value. The keys on the way, empty and A, come into being without
  // one, which the rows for keys without values depend on.
  Ok({"add", "HKCU\\Software\\empty\\A\\deeper", "/v", "v", "/d", "1"});
  Ok({"add", "HKCU\\Software\\empty\\b", "/v", "w", "/d", "2"});
  // A key with neither values nor subkeys takes two steps, because an add without /v would leave
  // an empty default value behind. Deleting with /va then empties the key but keeps it.
  Ok({"add", "HKCU\\Software\\bare", "/v", "x", "/f"});
  Ok({"delete", "HKCU\\Software\\bare", "/va", "/f"});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      // A block per key, each ending in a blank line; the subkeys listed after, with no blank
      // line after the last.
      {{"query", key},
       0,
       "\nHKEY_CURRENT_USER\\Software\\q\n    Name    REG_SZ    x\n\n"
       "HKEY_CURRENT_USER\\Software\\q\\b\n"},
      // A key without values shows only its subkeys; with /s the keys below show their blocks.
      {{"query", "HKCU\\Software\\empty"}, 0, "\nHKEY_CURRENT_USER\\Software\\empty\\A\nHKEY_CURRENT_USER\\Software\\empty\\b\n"},
      {{"query", "HKCU\\Software\\empty", "/s"},
       0,
       "\nHKEY_CURRENT_USER\\Software\\empty\\A\n\n"
       "HKEY_CURRENT_USER\\Software\\empty\\A\\deeper\n    v    REG_SZ    1\n\n"
       "HKEY_CURRENT_USER\\Software\\empty\\b\n    w    REG_SZ    2\n\n"},
      {{"query", "HKCU\\Software\\bare"}, 0, "\n"},
      {{"QUERY", key, "-V", "NAME"}, 0, "\nHKEY_CURRENT_USER\\Software\\q\n    Name    REG_SZ    x\n\n"},
      {{"query", key, "/ve"}, 0, "\nHKEY_CURRENT_USER\\Software\\q\n    (Default)    REG_SZ    (value not set)\n\n"},
      {{"query", key, "/v", "name", "/s"},
       0,
       "\nHKEY_CURRENT_USER\\Software\\q\n    Name    REG_SZ    x\n\n"
       "HKEY_CURRENT_USER\\Software\\q\\b\n    name    REG_DWORD    0x1\n\nEnd of search: 2 match(es) found.\n"},
      {{"query", "hkey_current_user\\software\\Q\\B\\"}, 0, "\nHKEY_CURRENT_USER\\software\\Q\\B\n    name    REG_DWORD    0x1\n\n"},
      {{"query", key, "/v", "absent"}, 1, ""},
      {{"query", key + "\\absent"}, 1, ""},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Reg(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    // The not-found text is the only failure this table holds, so the status alone decides what
    // standard error must contain.
    EXPECT_EQ(r.err, c.status == 0 ? "" : kNotFound) << c.args[1];
  }
}

// One add each in a fresh prefix, then the key's export: what reg.exe stores for each form.
TEST_F(KxregTest, AddForms) {
  // A key directly below the root keeps the exports short. The rows differ only in the switches
  // that follow it.
  const std::string key = "HKCU\\t";
  const std::string head = "[HKEY_CURRENT_USER\\t]|";
  // Number limits are probed at their edges: 18446744073709551615 (2^64 - 1) fits a QWORD and one
  // more is refused, 4294967296 is one too many for a DWORD. A QWORD takes -1 and -2 as their
  // two's complement, a DWORD takes no minus sign. Binary data with an odd digit count gets a
  // leading zero: abc is stored as 0a,bc.
  struct Case {
    std::vector<std::string> args;  // after "add KEY"
    // For REG_MULTI_SZ each string ends in a NUL and one more closes the list, so a and b give
    // 61,00,62,00,00. One separator at the end changes nothing, and a separator alone gives the
    // empty list, a single 00. An empty string at the front or in the middle is refused, as are a
    // separator of two characters and /s with a type other than REG_MULTI_SZ.
    std::string exported;           // "" when the add fails and nothing is stored
  } cases[] = {
      {{}, head + "@=\"\""},
      {{"/d", "text"}, head + "@=\"text\""},
      {{"/ve", "/t", "REG_DWORD", "/d", "5"}, head + "@=dword:00000005"},
      {{"/v", "d", "/t", "REG_DWORD"}, head + "\"d\"=dword:00000000"},
      {{"/v", "d", "/t", "REG_DWORD", "/d", ""}, head + "\"d\"=dword:00000000"},
      {{"/v", "d", "/t", "REG_DWORD_LITTLE_ENDIAN", "/d", "0x10"}, head + "\"d\"=dword:00000010"},
      {{"/v", "d", "/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x01020304"}, head + "\"d\"=hex(5):04,03,02,01"},
      {{"/v", "q", "/t", "REG_QWORD"}, head + "\"q\"=hex(b):00,00,00,00,00,00,00,00"},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "-1"}, head + "\"q\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff"},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "-2"}, head + "\"q\"=hex(b):fe,ff,ff,ff,ff,ff,ff,ff"},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "18446744073709551615"}, head + "\"q\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff"},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "18446744073709551616"}, ""},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "0x"}, ""},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "-0x1"}, ""},
      {{"/v", "q", "/t", "REG_QWORD", "/d", "-0"}, ""},
      {{"/v", "d", "/t", "REG_DWORD", "/d", "4294967296"}, ""},
      {{"/v", "d", "/t", "REG_DWORD", "/d", "-1"}, ""},
      {{"/v", "d", "/t", "REG_DWORD", "/d", "12x"}, ""},
      {{"/v", "b", "/t", "REG_BINARY", "/d", "abc"}, head + "\"b\"=hex:0a,bc"},
      {{"/v", "b", "/t", "REG_BINARY", "/d", "zz"}, ""},
      {{"/v", "n", "/t", "REG_NONE", "/d", "hi"}, head + "\"n\"=hex(0):68,00,69,00,00,00"},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, head + "\"m\"=hex(7):61,00,62,00,00"},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a#b#"}, head + "\"m\"=hex(7):61,00,62,00,00"},
      {{"/v", "m", "/t", "REG_MULTI_SZ"}, head + "\"m\"=hex(7):00"},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "#"}, head + "\"m\"=hex(7):00"},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/d", "\\0"}, head + "\"m\"=hex(7):00"},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a##b"}, ""},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "#a"}, ""},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, ""},
      {{"/v", "m", "/t", "REG_MULTI_SZ", "/s", "##", "/d", "a##b"}, ""},
      {{"/v", "s", "/s", "#", "/d", "a#b"}, ""},
      {{"/v", "w", "/t", "REG_WHATEVER", "/d", "1"}, ""},
  };
  for (const Case& c : cases) {
    // A prefix per row keeps rows independent. In a shared one, the second row to set the same
    // value would be asked about overwriting, and a refused row could show the key stored by an
    // earlier one.
    kxtest::TempDir prefix;
    const std::string root = prefix.File("p");
    std::vector<std::string> args = {"add", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kxtest::RunResult r = Reg(args, "", root);
    // The first row has no arguments, and calling back() on an empty vector is undefined, so it
    // gets a label of its own.
    const std::string what = c.args.empty() ? "(nothing)" : c.args.back();
    if (c.exported.empty()) {
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      // rfind with position 0 can match only at the very start, which makes this a test for the
      // prefix.
      EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
      // The first newline must also be the last character, so the message is exactly one line.
      // Empty text would pass this check, since npos equals 0 - 1 in size_t, and it is the prefix
      // check above that rules it out.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    }
    // For a refused add this expects "", which shows that the key itself was not created either:
    // the data is judged before anything is stored.
    EXPECT_EQ(Exported(key, root), c.exported) << what;
  }
}

// Syntax errors of add, query and delete: status 1, one line naming what is wrong, and nothing
// changed.
TEST_F(KxregTest, SyntaxErrors) {
  // The value that many of the rows try to change or delete. A command that acted before finding
  // its syntax error would alter the export compared at the end.
  Ok({"add", "HKCU\\x", "/v", "keep", "/d", "1"});
  const std::string before = Exported("HKCU\\x", Prefix());
  // Switches match in either case and with '/' or '-' in front, so /v and -v count as the same
  // switch given twice. The message repeats the spelling that was typed. The key-name rows cover
  // doubled backslashes at the front, middle and end, a root given where a key below it is needed,
  // an unknown root and a machine name.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole message, one line
  } cases[] = {
      {{}, "ERROR: Invalid syntax: no command given."},
      {{"frobnicate"}, "ERROR: Invalid syntax: unknown command frobnicate."},
      {{"query"}, "ERROR: Invalid syntax: query needs KEY."},
      {{"export", "HKLM"}, "ERROR: Invalid syntax: export needs KEY and FILE."},
      {{"import"}, "ERROR: Invalid syntax: import needs FILE."},
      {{"query", "HKLM", "/x"}, "ERROR: Invalid syntax: unexpected argument /x."},
      {{"add", "HKCU\\x", "/f", "/F"}, "ERROR: Invalid syntax: switch /F is given twice."},
      {{"add", "HKCU\\x", "/v", "a", "-v", "b"}, "ERROR: Invalid syntax: switch -v is given twice."},
      {{"delete", "HKCU\\x", "/va", "/va"}, "ERROR: Invalid syntax: switch /va is given twice."},
      {{"query", "HKCU\\x", "/s", "/s"}, "ERROR: Invalid syntax: switch /s is given twice."},
      {{"add", "HKCU\\x", "/v", "a", "/ve"}, "ERROR: Invalid syntax: switches /v and /ve cannot be used together."},
      {{"delete", "HKCU\\x", "/va", "/v", "a"}, "ERROR: Invalid syntax: switches /va and /v cannot be used together."},
      {{"query", "HKCU\\x", "/ve", "/v", "a"}, "ERROR: Invalid syntax: switches /ve and /v cannot be used together."},
      {{"add", "HKCU\\x", "/v"}, "ERROR: Invalid syntax: switch /v needs a value name (the default value is /ve)."},
      {{"delete", "HKCU\\x", "/v", ""}, "ERROR: Invalid syntax: switch /v needs a value name (the default value is /ve)."},
      {{"add", "HKCU\\x", "/v", "keep", "/d"}, "ERROR: Invalid syntax: switch /d needs the data."},
      {{"add", "HKCU\\x", "/v", "keep", "/t"}, "ERROR: Invalid syntax: switch /t needs a type."},
      {{"add", "HKCU\\x", "/v", "keep", "/s"}, "ERROR: Invalid syntax: switch /s needs a separator."},
      {{"export", "HKCU\\x", "f.reg", "/y", "/y"}, "ERROR: Invalid syntax: switch /y is given twice."},
      {{"import", "--strict", "f.reg", "/STRICT"}, "ERROR: Invalid syntax: switch /STRICT is given twice."},
      {{"add", "\\\\HKCU\\x", "/v", "keep", "/d", "2", "/f"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
      {{"add", "HKCU\\x\\\\", "/v", "keep", "/d", "2", "/f"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
      {{"delete", "HKCU\\\\x", "/f"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
      {{"add", "HKCU", "/v", "keep", "/d", "2", "/f"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
      {{"delete", "HKCU\\", "/v", "keep", "/f"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
      {{"query", "HKEY_NOWHERE\\x"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
      {{"query", "\\\\machine\\HKLM\\x"}, "ERROR: Invalid key name. Type \"kxreg --help\" for usage."},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Reg(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    // The table leaves out the usage hint on "Invalid syntax" rows because it is the same for
    // those, and it is added here. The key-name messages carry the hint in their own text and need
    // only the newline.
    const std::string expected =
        c.err.find("Invalid syntax") != std::string::npos ? c.err + " Type \"kxreg --help\" for usage.\n" : c.err + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "") << c.err;
  }
  // One comparison after the loop covers the whole table, since the rows share a single prefix and
  // none of them may change the key.
  EXPECT_EQ(Exported("HKCU\\x", Prefix()), before);
  for (const char* help : {"--help", "/?"}) {
    kxtest::RunResult r = Reg({help});
    EXPECT_EQ(r.status, 0);
    // Only the start of the text and one switch are checked, so wording further down can change
    // without touching this test.
    EXPECT_EQ(r.out.rfind("Usage:\n  kxreg query KEY", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--strict"), std::string::npos);
  }
}

// Follows the answers to a question: No, something that is neither, Yes, and no input at all.
// After each one the store is looked at, because the message alone does not show whether the
// change was made.
TEST_F(KxregTest, AskBeforeOverwritingOrDeleting) {
  const std::string key = "HKLM\\SOFTWARE\\ask";
  Ok({"add", key, "/v", "v", "/d", "first"});
  kxtest::RunResult r = Reg({"add", key, "/v", "v", "/d", "second"}, "no\n");
  EXPECT_EQ(r.status, 1);
  // The answer comes from the input and is not echoed, so the cancel message follows the question
  // on the same line. Cancelling reports on standard output with status 1.
  EXPECT_EQ(r.out, "Value v exists, overwrite(Yes/No)? The operation was canceled by the user.\n");
  EXPECT_NE(Query(key).find("first"), std::string::npos);
  // "maybe" is no answer, so the question is asked again and the second line decides. The expected
  // output therefore holds the question twice.
  r = Reg({"add", key, "/v", "v", "/d", "second"}, "maybe\nYes\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Value v exists, overwrite(Yes/No)? Value v exists, overwrite(Yes/No)? " + std::string(kDone));
  EXPECT_NE(Query(key).find("second"), std::string::npos);
  // The default value, set by add without /v, is asked about the same way.
  Ok({"add", key});
  r = Reg({"add", key, "/d", "other"}, "n\n");
  EXPECT_EQ(r.status, 1);
  // The default value has an empty name, which leaves two blanks between "Value" and "exists".
  EXPECT_EQ(r.out, "Value  exists, overwrite(Yes/No)? The operation was canceled by the user.\n");
  // The end of the input is No.
  r = Reg({"delete", key});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Delete the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\ask (Yes/No)? ", 0), 0u) << r.out;
  r = Reg({"delete", key}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The question was answered with "y", so the short form counts as Yes and the key is gone.
  EXPECT_EQ(Reg({"query", key}).status, 1);
}

// The rows run in order on one key and each starts from what the one before left, so reordering
// them changes the expected exports.
TEST_F(KxregTest, DeleteForms) {
  const std::string key = "HKLM\\SOFTWARE\\del";
  Ok({"add", key, "/v", "a", "/d", "1"});
  Ok({"add", key, "/v", "b", "/d", "2"});
  Ok({"add", key, "/ve", "/d", "d"});
  Ok({"add", key + "\\child\\grandchild", "/v", "c", "/d", "3"});
  // Starting from a, b, the default and a grandchild: /v A removes a in spite of its case, /ve the
  // default, an absent name nothing, and /va the rest of this key's values but not the keys below.
  // A plain /f then removes the whole tree, and repeating it finds no key.
  struct Case {
    std::vector<std::string> args;  // after "delete KEY"
    int status;
    std::string err;
    std::string left;  // the export afterwards
  } cases[] = {
      {{"/v", "A", "/f"}, 0, "",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del]|\"b\"=\"2\"|@=\"d\"|[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child]|"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child\\grandchild]|\"c\"=\"3\""},
      {{"/ve", "/f"}, 0, "",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del]|\"b\"=\"2\"|[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child]|"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child\\grandchild]|\"c\"=\"3\""},
      {{"/v", "absent", "/f"}, 1, kNotFound,
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del]|\"b\"=\"2\"|[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child]|"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child\\grandchild]|\"c\"=\"3\""},
      {{"/va", "/f"}, 0, "",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del]|[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child]|"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\del\\child\\grandchild]|\"c\"=\"3\""},
      {{"/f"}, 0, "", ""},
      {{"/f"}, 1, kNotFound, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"delete", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kxtest::RunResult r = Reg(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, c.status == 0 ? kDone : "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    // Checked for failing rows too, where the export must equal that of the row before.
    EXPECT_EQ(Exported(key, Prefix()), c.left) << c.args[0];
  }
  // A root is refused even with /f, which otherwise only answers the question in advance.
  kxtest::RunResult r = Reg({"delete", "HKLM", "/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Access is denied (a root key cannot be deleted).\n");
}

// Encodes text as a version 5 file is saved by regedit: UTF-16LE with its BOM.
std::string Utf16File(const std::u16string& text) {
  // The BOM's bytes, FF FE, announce that the low byte of each unit comes first, and the loop
  // below writes them in that order.
  std::string bytes = "\xff\xfe";
  for (char16_t c : text) {
    // U+00E9 becomes E9 00. The input already consists of UTF-16 units, so a surrogate pair needs
    // no special handling: its two units are written one after the other.
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST_F(KxregTest, ImportAppliesDeletionsAndOtherEncodings) {
  // Gives the import something to delete: a whole key for the [-KEY] line and a single value for
  // the line ending in =-. Without these, deletions that did nothing would go unnoticed.
  Ok({"add", "HKLM\\SOFTWARE\\imp\\gone", "/v", "x", "/d", "1"});
  Ok({"add", "HKLM\\SOFTWARE\\imp", "/v", "drop", "/d", "1"});
  // Version 5 in UTF-16LE with BOM: quoted text and hex(2) strings become UTF-8 bytes.
  const std::string file = dir_.File("v5.reg");
  // In a version 5 file hex(2) data is UTF-16LE: 25,00 41,00 25,00 e9,00 00,00 is %A% and U+00E9
  // with a NUL, stored as UTF-8. The list for bin is split by a backslash at the line's end, and
  // the indent of the next line is skipped.
  kxtest::WriteFile(file, Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                    u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\imp\\gone]\r\n\r\n"
                                    u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\imp]\r\n"
                                    u"\"drop\"=-\r\n"
                                    u"\"t\u00e9xt\"=\"\u00e9t\u00e9\"\r\n"
                                    u"\"path\"=hex(2):25,00,41,00,25,00,e9,00,00,00\r\n"
                                    u"\"bin\"=hex:01,02,\\\r\n  03\r\n"));
  Ok({"import", file});
  // The listing covers the key and what lies below it, so neither drop nor the key gone may
  // appear. The three remaining values stand in the file's order.
  EXPECT_EQ(Query("HKLM\\SOFTWARE\\imp"),
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\imp\n"
            "    t\xc3\xa9xt    REG_SZ    \xc3\xa9t\xc3\xa9\n"
            "    path    REG_EXPAND_SZ    %A%\xc3\xa9\n"
            "    bin    REG_BINARY    010203\n\n");

  // UTF-8 with BOM and REGEDIT4.
  kxtest::WriteFile(file, "\xef\xbb\xbfREGEDIT4\n[HKEY_USERS\\u8]\n; a comment\n@=\"d\"\n");
  Ok({"import", file});
  // A header is recognised behind the UTF-8 BOM, the comment line is passed over, and '@' sets the
  // default value.
  EXPECT_EQ(Query("HKU\\u8"), "\nHKEY_USERS\\u8\n    (Default)    REG_SZ    d\n\n");
}

// One small file per case, imported into a fresh prefix; then the key's export, the lines
// warned about, and the same file with --strict: refused whole (nothing stored) when it has a
// bad line, the same result otherwise.
TEST_F(KxregTest, ImportCases) {
  const std::string v4 = "REGEDIT4\n[HKEY_CURRENT_USER\\t]\n";
  const std::u16string v5 = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\t]\r\n";
  const std::string head = "[HKEY_CURRENT_USER\\t]|";
  // One character more than the 255 a key name may hold.
  const std::string long_name(256, 'n');
  // A bad value line costs that line, a bad key line also the values under it, with one warning
  // for the lot. A hex list that breaks is mostly blamed on the line where it starts, though a
  // line holding only a backslash is named itself. Strings in hex(2) and hex(7) that lack a
  // closing NUL get exactly one: 61,00,62 becomes 61,00,62,00. An empty list stays empty.
  struct Case {
    const char* what;
    std::string bytes;
    std::string exported;     // of HKCU\t afterwards
    std::vector<int> warned;  // lines named in warnings
  } cases[] = {
      {"a bad dword costs only its line", v4 + "\"a\"=dword:123456789\n\"b\"=dword:2\n", head + "\"b\"=dword:00000002", {3}},
      {"comment lines, a backslash ending one", v4 + "; c\n  # c \\\n\"a\"=\"x\"\n", head + "\"a\"=\"x\"", {}},
      {"comment after a string", v4 + "\"a\"=\"x;y\" ; note\n", head + "\"a\"=\"x;y\"", {}},
      {"comment right after a dword", v4 + "\"v\"=dword:1234;5678\n", head + "\"v\"=dword:00001234", {}},
      {"comment after a hex list", v4 + "\"h\"=hex:01,02 ; c\n", head + "\"h\"=hex:01,02", {}},
      {"comment after =-", v4 + "\"a\"=\"x\"\n\"a\"=- ;gone\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {}},
      {"text after a string", v4 + "\"a\"=\"x\" y\n\"b\"=\"z\"\n", head + "\"b\"=\"z\"", {3}},
      {"a line that is nothing", v4 + "what\n\"b\"=\"z\"\n", head + "\"b\"=\"z\"", {3}},
      {"blanks before the header", "  \tREGEDIT4\n[HKEY_CURRENT_USER\\t]\n\"a\"=\"x\"\n", head + "\"a\"=\"x\"", {}},
      {"continued hex list", v4 + "\"h\"=hex:01,\\\n  02,\\\n  03\n", head + "\"h\"=hex:01,02,03", {}},
      {"blank and ';' lines inside a list", v4 + "\"h\"=hex:01,\\\n\n   \n ; c\n  02\n", head + "\"h\"=hex:01,02", {}},
      // The list ends at the '#' line: its value is 01, and the line after it is a line of its own.
      {"a '#' line inside a list ends it", v4 + "\"h\"=hex:01,\\\n\n  # c\n  02\n\"b\"=\"y\"\n",
       head + "\"h\"=hex:01|\"b\"=\"y\"", {6}},
      {"comment after the continuation", v4 + "\"h\"=hex:01,\\;c\n  02, \\ ;c\n 03\n", head + "\"h\"=hex:01,02,03", {}},
      {"list ends the file after a continuation", v4 + "\"h\"=hex:01,\\\n", head + "\"h\"=hex:01", {}},
      {"byte split over two lines", v4 + "\"h\"=hex:01,0\\\n  2\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {3}},
      {"line holding only a backslash", v4 + "\"h\"=hex:01,\\\n  \\\n  02\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {4}},
      {"continuation without a comma", v4 + "\"h\"=hex:01\\\n  02\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {3}},
      {"list runs into a key line", v4 + "\"h\"=hex:01,\\\n[HKEY_CURRENT_USER\\t\\k]\n\"c\"=\"z\"\n",
       "[HKEY_CURRENT_USER\\t]|[HKEY_CURRENT_USER\\t\\k]|\"c\"=\"z\"", {3}},
      {"list runs into a value line", v4 + "\"h\"=hex:01,\\\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {3}},
      {"hex(2) gets its NUL", v4 + "\"e\"=hex(2):41,42\n", head + "\"e\"=hex(2):41,42,00", {}},
      {"hex(7) gets its NUL", v4 + "\"m\"=hex(7):61,00,62\n", head + "\"m\"=hex(7):61,00,62,00", {}},
      {"hex(7) with its NUL keeps it", v4 + "\"m\"=hex(7):61,00,00\n", head + "\"m\"=hex(7):61,00,00", {}},
      {"empty hex(2) and hex(7) hold no bytes", v4 + "\"e\"=hex(2):\n\"m\"=hex(7):\n",
       head + "\"e\"=hex(2):|\"m\"=hex(7):", {}},
      {"values under [-KEY] are ignored",
       "REGEDIT4\n[-HKEY_CURRENT_USER\\t\\gone]\n\"a\"=\"x\"\n[HKEY_CURRENT_USER\\t]\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {}},
      {"unknown root skipped with its values",
       "REGEDIT4\n[HKEY_NOWHERE\\x]\n\"a\"=\"x\"\n[HKEY_CURRENT_USER\\t]\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {2}},
      {"key line without its bracket", v4 + "[HKEY_CURRENT_USER\\t\\k\n\"a\"=\"x\"\n", "[HKEY_CURRENT_USER\\t]", {3}},
      {"key name too long", v4 + "[HKEY_CURRENT_USER\\t\\" + long_name + "]\n\"a\"=\"x\"\n", "[HKEY_CURRENT_USER\\t]", {3}},
      {"value before any key", "REGEDIT4\n\"a\"=\"x\"\n[HKEY_CURRENT_USER\\t]\n\"b\"=\"y\"\n", head + "\"b\"=\"y\"", {2}},
      {"version 5: strings, comments, a bad line",
       Utf16File(v5 + u"\"d\"=dword:1;c\r\n\"x\"=dword:zz\r\n\"s\"=\"\u00e9\" ;c\r\n"),
       head + "\"d\"=dword:00000001|\"s\"=hex(1):c3,a9,00", {5}},
      {"version 5: hex(2) gets a two-byte NUL", Utf16File(v5 + u"\"e\"=hex(2):41,00,42,00\r\n"),
       head + "\"e\"=hex(2):41,42,00", {}},
      {"version 5: empty hex(7)", Utf16File(v5 + u"\"m\"=hex(7):\r\n"), head + "\"m\"=hex(7):", {}},
      {"version 5: continued hex(7) over comments",
       Utf16File(v5 + u"\"m\"=hex(7):61,00,\\\r\n ; c\r\n\r\n  62,00,00,00\r\n"), head + "\"m\"=hex(7):61,62,00", {}},
      {"version 5: odd UTF-16 bytes skip the value", Utf16File(v5 + u"\"s\"=hex(1):41\r\n\"b\"=\"y\"\r\n"),
       head + "\"b\"=\"y\"", {4}},
  };
  const std::string file = dir_.File("case.reg");
  for (const Case& c : cases) {
    kxtest::WriteFile(file, c.bytes);
    // The same bytes are imported twice, and two prefixes keep the lenient result from being taken
    // for the strict one.
    kxtest::TempDir lenient, strict;
    kxtest::RunResult r = Reg({"import", file}, "", lenient.File("p"));
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, kDone) << c.what;
    std::vector<int> warned;
    // Collects the line numbers from the warnings in the order printed. Each search begins one
    // past the last hit, so no warning is counted twice, and including the file name keeps text
    // inside a message from matching.
    for (size_t at = 0; (at = r.err.find(file + ": line ", at)) != std::string::npos; ++at) {
      // "kxreg: " is 7 characters long and must stand directly before the file name, hence at - 7.
      EXPECT_EQ(r.err.rfind("kxreg: ", at), at - 7) << r.err;
      // ": line " is also 7 characters, so the number starts at file.size() + 7 past the hit. stoi
      // stops at the colon that follows it.
      warned.push_back(std::stoi(r.err.substr(at + file.size() + 7)));
    }
    EXPECT_EQ(warned, c.warned) << c.what << ": " << r.err;
    EXPECT_EQ(Exported("HKCU\\t", lenient.File("p")), c.exported) << c.what;

    r = Reg({"import", "--strict", file}, "", strict.File("p"));
    // The warnings of the lenient run decide what is expected here: one or more means status 1 and
    // nothing stored, none means the same export as before.
    EXPECT_EQ(r.status, c.warned.empty() ? 0 : 1) << c.what << ": " << r.err;
    EXPECT_EQ(Exported("HKCU\\t", strict.File("p")), c.warned.empty() ? c.exported : "") << c.what;
  }
}

// Lines with bytes the reader cannot use: with --strict the whole file is refused, nothing is
// changed, and each bad line is named.
TEST_F(KxregTest, StrictImportChangesNothing) {
  Ok({"add", "HKLM\\SOFTWARE\\keep", "/v", "v", "/d", "before"});
  // Exports the whole root, so a key created anywhere below HKLM would show, not just a change to
  // keep.
  const std::string before = Exported("HKLM", Prefix());
  const std::string file = dir_.File("bad.reg");
  kxtest::WriteFile(file,
                    "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]\n\"v\"=\"after\"\n\"w\"=hex:01,0g\n"
                    "\"a\\q\"=\"x\"\n");
  kxtest::RunResult r = Reg({"import", file, "/STRICT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Both bad lines are reported, so reading continues after the first. The reasons lack the words
  // "value skipped" that a lenient import adds, because here the whole file is dropped.
  EXPECT_EQ(r.err,
            "kxreg: " + file + ": line 4: hex data must be two-digit hexadecimal bytes separated by commas\n"
            "kxreg: " + file + ": line 5: a backslash in a string must be written \\\\\n"
            "kxreg: " + file + ": nothing imported: --strict refuses a file with a line it cannot read\n");
  EXPECT_EQ(Exported("HKLM", Prefix()), before);
  // Without --strict the good line is taken, and the warnings say what was skipped.
  r = Reg({"import", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("line 4: hex data must be two-digit hexadecimal bytes separated by commas; value skipped\n"),
            std::string::npos)
      << r.err;
  // The good line has replaced "before", and neither w nor the badly named value was stored.
  // Import overwrites an existing value without asking.
  EXPECT_EQ(Exported("HKLM\\SOFTWARE\\keep", Prefix()), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\keep]|\"v\"=\"after\"");
}

TEST_F(KxregTest, ExportAsksBeforeReplacingAFile) {
  Ok({"add", "HKLM\\SOFTWARE\\ex", "/v", "v", "/d", "1"});
  const std::string file = dir_.File("out.reg");
  // Content that no export could produce, so any write to the file shows.
  kxtest::WriteFile(file, "precious");
  kxtest::RunResult r = Reg({"export", "HKLM\\SOFTWARE\\ex", file}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kxtest::ReadFile(file), "precious");
  Ok({"export", "HKLM\\SOFTWARE\\ex", file, "/y"});
  // The complete file for one key: header, blank line, key, value, and a blank line that closes
  // the block.
  EXPECT_EQ(kxtest::ReadFile(file), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ex]\n\"v\"=\"1\"\n\n");
  r = Reg({"export", "HKLM\\SOFTWARE\\absent", dir_.File("none.reg")});
  EXPECT_EQ(r.status, 1);
  // A missing key is reported in the same words as for query and delete.
  EXPECT_EQ(r.err, kNotFound);
}

// The files of export and import: drive paths reach the prefix's drive_c, and each mistake is
// one line "kxreg: FILE: reason" before any question is asked.
TEST_F(KxregTest, FileNamesAndFileErrors) {
  // The first half is a round trip over a drive path: export, delete the key, import it again. The
  // second half is a table of file mistakes.
  Ok({"add", "HKCU\\f", "/v", "v", "/d", "1"});
  Ok({"export", "HKCU\\f", "c:\\exp.reg"});
  const std::string on_drive = Prefix() + "/drive_c/exp.reg";
  EXPECT_EQ(kxtest::ReadFile(on_drive), "REGEDIT4\n\n[HKEY_CURRENT_USER\\f]\n\"v\"=\"1\"\n\n");
  Ok({"delete", "HKCU\\f", "/f"});
  // The drive letter was lower case in the export and is upper case here, and both reach the same
  // file.
  Ok({"import", "C:\\exp.reg"});
  EXPECT_EQ(Exported("HKCU\\f", Prefix()), "[HKEY_CURRENT_USER\\f]|\"v\"=\"1\"");

  const std::string missing = dir_.File("absent.reg");
  const std::string huge = dir_.File("huge.reg");
  kxtest::WriteFile(huge, "REGEDIT4\n");
  // truncate lengthens the file to 1 GiB plus one byte without writing any data, so on a file
  // system with sparse files it takes up almost no space. One byte over is the smallest size that
  // must be refused.
  ASSERT_EQ(truncate(huge.c_str(), (off_t{1} << 30) + 1), 0);
  const std::string no_parent = dir_.File("no/such/dir/x.reg");
  // Nothing ever writes to it: an import that opened it as a file would wait forever.
  const std::string fifo = dir_.File("fifo.reg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The host's own reasons appear as they are, while the drive q:, which the prefix lacks, gets
  // the Windows wording and is named as typed. Exporting to a directory is the telling case: the
  // name exists, so a check made too late would first ask about replacing it.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", missing}, "kxreg: " + missing + ": No such file or directory\n"},
      {{"import", dir_.Path()}, "kxreg: " + dir_.Path() + ": Is a directory\n"},
      {{"export", "HKCU", dir_.Path()}, "kxreg: " + dir_.Path() + ": Is a directory\n"},
      {{"export", "HKCU", no_parent, "/y"}, "kxreg: " + no_parent + ": No such file or directory\n"},
      {{"export", "HKCU", "q:\\x.reg"}, "kxreg: q:\\x.reg: The system cannot find the path specified.\n"},
      {{"import", huge}, "kxreg: " + huge + ": larger than a registry file can be (over 1 GiB)\n"},
      {{"import", fifo}, "kxreg: " + fifo + ": not a regular file\n"},
  };
  for (const Case& c : cases) {
    // "y" would answer a question, were one asked before the mistake is found.
    kxtest::RunResult r = Reg(c.args, "y\n");
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    // A question would be printed on standard output, so empty output shows that none was asked.
    EXPECT_EQ(r.out, "") << c.err;
  }
}

// A file the user may not read, as an unprivileged user (made for the test when run as root).
TEST_F(KxregTest, UnreadableFileIsNamedWithTheHostsReason) {
  // The other user must be able to pass through this directory to reach the file. Otherwise the
  // refusal could come from the directory and not from the file's own mode.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const std::string unreadable = dir_.File("unreadable.reg");
  kxtest::WriteFile(unreadable, "REGEDIT4\n");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  kxtest::RunResult r;
  // Declared outside the branch so that the user lasts until the test ends.
  std::unique_ptr<kxtest::TestUser> user;
  // Root reads a file whatever its mode bits say, so the refusal can only be seen by running kxreg
  // as somebody else.
  if (geteuid() == 0) {
    user = std::make_unique<kxtest::TestUser>("kxregrd");
    if (!user->Ok()) GTEST_SKIP() << "no unprivileged user to run as: " << user->Error();
    // The user needs a prefix of its own, because kxreg opens one there as that user. It is made
    // with mode 0700 and then handed over.
    const std::string prefix = dir_.File("user-prefix");
    ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
    kxtest::GiveTo(*user, prefix);
    r = kxtest::RunAs(*user, kxtest::ProgramPath("kxreg"), {"import", unreadable}, {"KESTRIX_PREFIX=" + prefix});
  } else {
    r = Reg({"import", unreadable});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxreg: " + unreadable + ": Permission denied\n");
}

// An export onto a full volume fails with the host's reason and leaves the file it would have
// replaced, and no temporary file, behind.
TEST_F(KxregTest, ExportToAFullDiskKeepsTheOldFile) {
  std::string why_not;
  // A small separate volume can be filled without harm to the host. Mounting may not be possible
  // where the test runs, and then the test is skipped with the reason given.
  std::unique_ptr<kxtest::ScratchVolume> volume = kxtest::ScratchVolume::Mount(kxtest::ScratchVolume::Kind::kTmpfs, &why_not);
  if (volume == nullptr) GTEST_SKIP() << why_not;
  // The data makes the export longer than 4096 bytes, more than could fit into space left over in
  // a block already in use. The prefix itself lies outside the volume, so only the export meets
  // the full disk.
  Ok({"add", "HKCU\\full", "/v", "v", "/d", std::string(4096, 'x')});
  const std::string file = volume->File("out.reg");
  // Must be written before the volume is filled, as there is no room for it afterwards.
  kxtest::WriteFile(file, "old");
  // Fill the volume to the last block.
  ASSERT_TRUE(volume->Fill("filler"));
  kxtest::RunResult r = Reg({"export", "HKCU\\full", file, "/y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxreg: " + file + ": No space left on device\n");
  // The old content survives although /y allowed replacing it, so the file must not be cut short
  // before the new one is complete.
  EXPECT_EQ(kxtest::ReadFile(file), "old");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(volume->Path())) names.push_back(entry.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared. A
  // third name would be a temporary file left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "out.reg"}));
}

// Keys as deep and names as long as NT allows, and one more refused with its error; the
// deepest tree is listed, exported, imported and deleted whole.
TEST_F(KxregTest, KeyLimits) {
  std::string deepest = "HKCU\\d";
  // HKCU\d is level 1 and the loop adds levels 2 to 512, so the path reaches exactly the limit and
  // the add after it is level 513.
  for (int level = 2; level <= 512; ++level) deepest += "\\k";
  Ok({"add", deepest, "/v", "bottom", "/d", "1"});
  kxtest::RunResult r = Reg({"add", deepest + "\\one-more", "/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: The parameter is incorrect. (a key lies at most 512 levels below its root)\n");
  Ok({"add", "HKCU\\n\\" + std::string(255, 'n'), "/f"});
  // The name is one over the 255 just accepted, so the pair of calls pins the limit from both
  // sides.
  r = Reg({"add", "HKCU\\n\\" + std::string(256, 'n'), "/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: The parameter is incorrect. (a key name holds at most 255 characters)\n");
  // Value names: as long as NT allows, then one more, from the command line and from a file.
  Ok({"add", "HKCU\\vn", "/v", std::string(16383, 'v'), "/d", "1", "/f"});
  r = Reg({"add", "HKCU\\vn", "/v", std::string(16384, 'v'), "/d", "1", "/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: The parameter is incorrect. (a value name holds at most 16383 characters)\n");
  const std::string long_name = dir_.File("long-name.reg");
  kxtest::WriteFile(long_name, "REGEDIT4\n\n[HKEY_CURRENT_USER\\vn]\n\"" + std::string(16384, 'w') +
                                   "\"=\"1\"\n\"short\"=\"2\"\n");
  r = Reg({"import", long_name});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kxreg: " + long_name + ": line 4: a value name holds at most 16383 characters; value skipped\n");
  // The longest allowed name comes back whole, and short is stored although the line before it was
  // skipped.
  EXPECT_EQ(Exported("HKCU\\vn", Prefix()), "[HKEY_CURRENT_USER\\vn]|\"" + std::string(16383, 'v') + "\"=\"1\"|\"short\"=\"2\"");
  EXPECT_EQ(Reg({"import", long_name, "--strict"}).status, 1);

  r = Reg({"query", "HKCU\\d", "/s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    bottom    REG_SZ    1\n"), std::string::npos);
  const std::string file = dir_.File("deep.reg");
  // From here the 512-level tree goes through export, delete, import and delete again, so code
  // that walks keys must manage the full depth in each of them.
  Ok({"export", "HKCU\\d", file});
  Ok({"delete", "HKCU\\d", "/f"});
  EXPECT_EQ(Reg({"query", "HKCU\\d"}).status, 1);
  Ok({"import", file});
  // Asks for the value at the very bottom, which exists only if the import rebuilt the levels
  // above it.
  r = Reg({"query", deepest, "/v", "bottom"});
  EXPECT_EQ(r.status, 0) << r.err;
  Ok({"delete", "HKCU\\d", "/f"});
  EXPECT_EQ(Reg({"query", "HKCU\\d"}).status, 1);
}

// An import killed half-way leaves all of the file's values or none of them, and the store
// takes changes again afterwards.
TEST_F(KxregTest, KilledImportLeavesAllOrNone) {
  // Large enough that the import is still running when the log has grown by the amount waited for
  // below.
  constexpr int kValues = 100000;
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\many]\n";
  for (int i = 0; i < kValues; ++i) text += "\"value" + std::to_string(i) + "\"=dword:" + std::to_string(i % 10) + "\n";
  const std::string file = dir_.File("many.reg");
  kxtest::WriteFile(file, text);
  // Creates the store beforehand, so the log growth measured later belongs to the import and not
  // to setting up a new prefix.
  Ok({"add", "HKCU\\other", "/v", "x", "/d", "1"});
  struct stat st;
  const std::string wal = Prefix() + "/registry.db-wal";
  // A missing log counts as size 0. The starting size is kept because a log left by the add would
  // otherwise count towards the limit.
  const off_t wal_before = stat(wal.c_str(), &st) == 0 ? st.st_size : 0;

  const std::string program = kxtest::ProgramPath("kxreg");
  const std::string env_prefix = "KESTRIX_PREFIX=" + Prefix();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Drops an inherited setting, since two entries of the same name would leave it open which one
    // kxreg reads. "KESTRIX_PREFIX=" is 15 characters long.
    if (std::string_view(*e).substr(0, 15) != "KESTRIX_PREFIX=") env.push_back(*e);
  }
  // The vector holds bare pointers, so env_prefix must stay alive until the spawn. The cast only
  // satisfies the char* type posix_spawn asks for.
  env.push_back(const_cast<char*>(env_prefix.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("import"), const_cast<char*>(file.c_str()),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null, as this test does not look at it. Standard
  // error still reaches the test's log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Started by hand because the test needs the process id while the import is running, in order to
  // kill it.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Kill it once its transaction has begun to write pages to the log, well before the end.
  bool killed = false;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. Getting its pid back means the import ended by
    // itself, and killed stays false.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    // Waits for 1 MiB of growth, a sign that many pages are written while the transaction is still
    // open.
    if (stat(wal.c_str(), &st) == 0 && st.st_size > wal_before + (off_t{1} << 20)) {
      kill(pid, SIGKILL);
      // Waits for the child to be gone before the store is opened again, and collects it.
      // WIFSIGNALED is false if the import managed to exit before the signal arrived.
      waitpid(pid, &status, 0);
      killed = WIFSIGNALED(status);
      break;
    }
    // Gives up the processor without sleeping, so the log is looked at often and the moment
    // between 1 MiB and the end is not missed.
    sched_yield();
  }
  EXPECT_TRUE(killed) << "the import ended before it could be killed";

  kxtest::RunResult r = Reg({"query", "HKCU\\many"});
  size_t count = 0;
  // Each listed value has its type between two runs of four blanks, so this counts values. A key
  // that does not exist prints none and counts as 0.
  for (size_t at = 0; (at = r.out.find("    REG_DWORD    ", at)) != std::string::npos; ++at) ++count;
  EXPECT_TRUE(count == 0 || count == static_cast<size_t>(kValues)) << count;
  // Killed before the import had finished, so of "all or none" only none is left. The braces keep
  // the macro's own if and else apart from this one.
  if (killed) { EXPECT_EQ(count, 0u); }
  Ok({"add", "HKCU\\other", "/v", "y", "/d", "2"});
  Ok({"import", file});
  // The last value, with 99999 % 10 = 9, shows that the repeated import ran to its end.
  r = Reg({"query", "HKCU\\many", "/v", "value99999"});
  EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\many\n    value99999    REG_DWORD    0x9\n\n");
}

// query's search: which names and data /f finds, as reg.exe lists them.
TEST_F(KxregTest, QuerySearch) {
  // The word red is spread in three spellings over key names, value names and data, so each switch
  // picks out a different set of matches.
  const std::string key = "HKCU\\s";
  Ok({"add", key, "/v", "Colour", "/d", "Red wine"});
  Ok({"add", key, "/v", "n", "/t", "REG_DWORD", "/d", "0x2a"});
  Ok({"add", key, "/v", "path", "/t", "REG_EXPAND_SZ", "/d", "%red%"});
  Ok({"add", key + "\\Reddish\\deep", "/v", "leaf", "/d", "red"});
  // Added after Reddish but listed before it: keys come in alphabetical order regardless of case,
  // while values keep the order in which they were added.
  Ok({"add", key + "\\blue", "/v", "RED", "/d", "x"});
  const std::string top = "\nHKEY_CURRENT_USER\\s\n";
  const std::string end0 = "End of search: ";
  // The counts include keys: "red" without /s finds Colour and path by their data and Reddish by
  // its name, 3 in all, and /s adds RED and leaf for 5. With /c, Red wine drops out. With /e the
  // whole text must match, so %red% drops out too. No match is still status 0.
  struct Case {
    std::vector<std::string> args;  // after "query KEY"
    std::string out;
  } cases[] = {
      // Without /s: KEY's values and its subkeys' names; names and data, any case.
      {{"/f", "red"},
       top + "    Colour    REG_SZ    Red wine\n    path    REG_EXPAND_SZ    %red%\n\n"
             "HKEY_CURRENT_USER\\s\\Reddish\n" + end0 + "3 match(es) found.\n"},
      // With /s, every key below; a key whose values match is named once, above them.
      {{"/f", "red", "/s"},
       top + "    Colour    REG_SZ    Red wine\n    path    REG_EXPAND_SZ    %red%\n\n"
             "HKEY_CURRENT_USER\\s\\blue\n    RED    REG_SZ    x\n\n"
             "HKEY_CURRENT_USER\\s\\Reddish\n"
             "HKEY_CURRENT_USER\\s\\Reddish\\deep\n    leaf    REG_SZ    red\n\n" + end0 + "5 match(es) found.\n"},
      {{"/f", "red", "/s", "/k"}, "\nHKEY_CURRENT_USER\\s\\Reddish\n" + end0 + "1 match(es) found.\n"},
      {{"/f", "red", "/s", "/v"}, "\nHKEY_CURRENT_USER\\s\\blue\n    RED    REG_SZ    x\n\n" + end0 + "1 match(es) found.\n"},
      {{"/s", "/v", "/f", "red", "/d", "/c"},
       top + "    path    REG_EXPAND_SZ    %red%\n\n"
             "HKEY_CURRENT_USER\\s\\Reddish\\deep\n    leaf    REG_SZ    red\n\n" + end0 + "2 match(es) found.\n"},
      {{"/f", "red", "/s", "/d", "/e"},
       "\nHKEY_CURRENT_USER\\s\\Reddish\\deep\n    leaf    REG_SZ    red\n\n" + end0 + "1 match(es) found.\n"},
      // Data as shown: a DWORD is matched as 0x2a; * and ? are wildcards.
      {{"/f", "0x2?", "/d", "/e"}, top + "    n    REG_DWORD    0x2a\n\n" + end0 + "1 match(es) found.\n"},
      {{"/f", "R*w", "/c"}, top + "    Colour    REG_SZ    Red wine\n\n" + end0 + "1 match(es) found.\n"},
      // /t alone finds the values of one type; with /f it narrows the search.
      {{"/t", "REG_EXPAND_SZ", "/s"}, top + "    path    REG_EXPAND_SZ    %red%\n\n" + end0 + "1 match(es) found.\n"},
      {{"/f", "x", "/t", "REG_SZ", "/s"},
       "\nHKEY_CURRENT_USER\\s\\blue\n    RED    REG_SZ    x\n\n" + end0 + "1 match(es) found.\n"},
      {{"/f", "absent", "/s"}, "\n" + end0 + "0 match(es) found.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"query", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kxtest::RunResult r = Reg(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
  // /k and /e mean something only in a search, and /v changes its meaning there: without /f it
  // names a value, with /f it limits the search to value names.
  struct Bad {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"/k"}, "ERROR: Invalid syntax: switch /k is used only with /f. Type \"kxreg --help\" for usage.\n"},
      {{"/e", "/s"}, "ERROR: Invalid syntax: switch /e is used only with /f. Type \"kxreg --help\" for usage.\n"},
      {{"/f"}, "ERROR: Invalid syntax: switch /f needs a pattern. Type \"kxreg --help\" for usage.\n"},
      {{"/f", "x", "/v", "name"},
       "ERROR: Invalid syntax: with /f, switch /v takes no value name (it searches value names). Type \"kxreg "
       "--help\" for usage.\n"},
      {{"/ve", "/f", "x"}, "ERROR: Invalid syntax: switches /ve and /f cannot be used together. Type \"kxreg --help\" "
                           "for usage.\n"},
      {{"/t", "REG_WHAT"}, "ERROR: Invalid type REG_WHAT (REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, "
                           "REG_BINARY or REG_NONE).\n"},
  };
  for (const Bad& c : bad) {
    std::vector<std::string> args = {"query", key};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kxtest::RunResult r = Reg(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    // These messages are compared whole, usage hint included. The unknown type has no hint but
    // lists the types that may be given.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(KxregTest, CopyKeys) {
  // The source has a value and a default at the top, a middle key without values, and a QWORD two
  // levels down, so copies with and without /s give clearly different results.
  Ok({"add", "HKLM\\SOFTWARE\\from", "/v", "a", "/t", "REG_BINARY", "/d", "00ff"});
  Ok({"add", "HKLM\\SOFTWARE\\from", "/ve", "/d", "top"});
  Ok({"add", "HKLM\\SOFTWARE\\from\\sub\\deeper", "/v", "b", "/t", "REG_QWORD", "/d", "7"});
  const std::string from = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\from]|\"a\"=hex:00,ff|@=\"top\"";
  // Without /s only the values; with /s the keys below too, every byte the same.
  Ok({"copy", "HKLM\\SOFTWARE\\from", "HKCU\\flat"});
  EXPECT_EQ(Exported("HKCU\\flat", Prefix()), "[HKEY_CURRENT_USER\\flat]|\"a\"=hex:00,ff|@=\"top\"");
  Ok({"copy", "HKLM\\SOFTWARE\\from", "HKCU\\to", "/s"});
  // The middle key sub is copied although it holds no values. The QWORD 7 is written low byte
  // first.
  EXPECT_EQ(Exported("HKCU\\to", Prefix()),
            "[HKEY_CURRENT_USER\\to]|\"a\"=hex:00,ff|@=\"top\"|[HKEY_CURRENT_USER\\to\\sub]|"
            "[HKEY_CURRENT_USER\\to\\sub\\deeper]|\"b\"=hex(b):07,00,00,00,00,00,00,00");

  // Overwriting asks for each value, before anything changes; No cancels the whole copy.
  Ok({"add", "HKCU\\to", "/v", "a", "/d", "mine", "/f"});
  Ok({"add", "HKCU\\to\\sub\\deeper", "/v", "b", "/d", "mine too", "/f"});
  // By now two values in the target differ from the source, one at the top and one two levels
  // down.
  const std::string before = Exported("HKCU\\to", Prefix());
  // The first answer agrees and the second refuses. If each value were written as soon as its
  // question was answered, a would already be overwritten, and the comparison below would show it.
  kxtest::RunResult r = Reg({"copy", "HKLM\\SOFTWARE\\from", "HKCU\\to", "/s"}, "yes\nno\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Value a exists in HKEY_CURRENT_USER\\to, overwrite(Yes/No)? Value (Default) exists in "
            "HKEY_CURRENT_USER\\to, overwrite(Yes/No)? The operation was canceled by the user.\n");
  EXPECT_EQ(Exported("HKCU\\to", Prefix()), before);
  // Three answers for the three values that exist in both trees: a, the default and b.
  r = Reg({"copy", "HKLM\\SOFTWARE\\from", "HKCU\\to", "/s"}, "y\ny\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Exported("HKCU\\to", Prefix()),
            "[HKEY_CURRENT_USER\\to]|\"a\"=hex:00,ff|@=\"top\"|[HKEY_CURRENT_USER\\to\\sub]|"
            "[HKEY_CURRENT_USER\\to\\sub\\deeper]|\"b\"=hex(b):07,00,00,00,00,00,00,00");

  // A target equal to the source is recognised in spite of its case, and the message shows it as
  // typed with the root in full. With /s, a target below the source is refused, since the copy
  // would be part of what is being copied.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"copy", "HKLM\\SOFTWARE\\from", "hklm\\software\\FROM", "/f"},
       "ERROR: The parameter is incorrect. (HKEY_LOCAL_MACHINE\\software\\FROM is the key copied)\n"},
      {{"copy", "HKLM\\SOFTWARE\\from", "HKLM\\SOFTWARE\\from\\sub\\x", "/s", "/f"},
       "ERROR: The parameter is incorrect. (HKEY_LOCAL_MACHINE\\SOFTWARE\\from\\sub\\x lies below the key copied)\n"},
      {{"copy", "HKLM\\SOFTWARE\\absent", "HKCU\\x", "/f"}, kNotFound},
      {{"copy", "HKLM\\SOFTWARE\\from"}, "ERROR: Invalid syntax: copy needs KEY1 and KEY2. Type \"kxreg --help\" for usage.\n"},
      {{"copy", "HKLM\\SOFTWARE\\from", "HKCU\\x", "/v", "a"},
       "ERROR: Invalid syntax: unexpected argument /v. Type \"kxreg --help\" for usage.\n"},
  };
  for (const Case& c : cases) {
    r = Reg(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Without /s a key may be copied into a key below it: only its values go.
  Ok({"copy", "HKLM\\SOFTWARE\\from", "HKLM\\SOFTWARE\\from\\sub", "/f"});
  // sub gains the two values and keeps deeper with its own, so copying merges into a key that
  // already exists.
  EXPECT_EQ(Exported("HKLM\\SOFTWARE\\from\\sub", Prefix()),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\from\\sub]|\"a\"=hex:00,ff|@=\"top\"|"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\from\\sub\\deeper]|\"b\"=hex(b):07,00,00,00,00,00,00,00");
  // Two rows above named HKCU\x as the target of a copy that failed, and neither may have created
  // it.
  EXPECT_EQ(Reg({"query", "HKCU\\x"}).status, 1);
}

TEST_F(KxregTest, CompareKeys) {
  // Both trees start out the same, so the first compare must find nothing before differences are
  // added one by one.
  for (const char* side : {"HKCU\\one", "HKCU\\two"}) {
    Ok({"add", side, "/v", "same", "/d", "s"});
    Ok({"add", std::string(side) + "\\both", "/v", "deep", "/t", "REG_DWORD", "/d", "1"});
  }
  // A std::string, so that the expected texts below can be joined to literals with +.
  const std::string done = "The operation completed successfully.\n";
  kxtest::RunResult r = Reg({"compare", "HKCU\\one", "HKCU\\two", "/s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nResult Compared: Identical\n" + done);

  // The two names differ only in case and count as one value whose data differ, giving one line
  // for each side.
  Ok({"add", "HKCU\\one", "/v", "changed", "/d", "1"});
  Ok({"add", "HKCU\\two", "/v", "CHANGED", "/d", "2"});
  Ok({"add", "HKCU\\two", "/v", "extra", "/t", "REG_BINARY", "/d", "ab"});
  // only and below exist in the first tree alone, two levels deep, to show that just the upper one
  // is named.
  Ok({"add", "HKCU\\one\\both\\only\\below", "/v", "x", "/d", "1"});
  Ok({"add", "HKCU\\two\\both", "/v", "deep", "/t", "REG_DWORD", "/d", "2", "/f"});
  Ok({"add", "HKCU\\two\\theirs"});
  // '<' marks the first key and '>' the second. A value that differs gives a line for each, one
  // found on a single side gives only that side's line.
  const std::string changed =
      "< Value: HKEY_CURRENT_USER\\one  changed  REG_SZ  1\n> Value: HKEY_CURRENT_USER\\two  CHANGED  REG_SZ  2\n"
      "> Value: HKEY_CURRENT_USER\\two  extra  REG_BINARY  AB\n";
  const std::string different = "\nResult Compared: Different\n" + done;
  struct Case {
    std::vector<std::string> args;  // after "compare KEY1 KEY2"
    // 0 means identical, 2 different and 1 a failure, so a script can tell a difference from an
    // error.
    int status;
    // /od lists differences as the default does, /os what is equal, /oa both and /on nothing. The
    // switch changes only the lines shown: with /on the status is still 2. With /v only the named
    // value counts, so same compares as identical between trees that otherwise differ.
    std::string out;
  } cases[] = {
      // Without /s, the values and the names of the subkeys.
      {{}, 2, changed + "> Key: HKEY_CURRENT_USER\\two\\theirs\n" + different},
      // With /s, a missing key is named once, not with the keys below it.
      {{"/s", "/od"}, 2,
       changed + "< Value: HKEY_CURRENT_USER\\one\\both  deep  REG_DWORD  0x1\n"
                 "> Value: HKEY_CURRENT_USER\\two\\both  deep  REG_DWORD  0x2\n"
                 "< Key: HKEY_CURRENT_USER\\one\\both\\only\n> Key: HKEY_CURRENT_USER\\two\\theirs\n" + different},
      {{"/os"}, 2, "= Value: HKEY_CURRENT_USER\\one  same  REG_SZ  s\n= Key: HKEY_CURRENT_USER\\one\\both\n" + different},
      {{"/oa", "/v", "same"}, 0, "= Value: HKEY_CURRENT_USER\\one  same  REG_SZ  s\n\nResult Compared: Identical\n" + done},
      {{"/on", "/s"}, 2, different},
      {{"/v", "extra"}, 2, "> Value: HKEY_CURRENT_USER\\two  extra  REG_BINARY  AB\n" + different},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"compare", "HKCU\\one", "HKCU\\two"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = Reg(args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args[0]);
  }
  // Failures are status 1: a key or the named value missing on both sides, or bad switches.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"compare", "HKCU\\one", "HKCU\\absent"}, {"compare", "HKCU\\one", "HKCU\\two", "/v", "nowhere"}}) {
    r = Reg(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, kNotFound);
  }
  // The two switches ask for different lists, so giving both is an error.
  r = Reg({"compare", "HKCU\\one", "HKCU\\two", "/oa", "/od"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Invalid syntax: switches /oa and /od cannot be used together. Type \"kxreg --help\" for usage.\n");
}

// export to standard output, and the version 5 form in UTF-16LE, which imports back to the
// same bytes.
TEST_F(KxregTest, ExportForms) {
  // The values cover text outside ASCII in a name and in data, quotes, a list of strings, a number
  // and a subkey, so both file forms have their special cases to write.
  const std::string key = "HKCU\\e";
  Ok({"add", key, "/v", "t\xc3\xa9xt", "/d", "\xc3\xa9t\xc3\xa9 \"q\""});
  Ok({"add", key, "/v", "path", "/t", "REG_EXPAND_SZ", "/d", "%A%\xc3\xa9"});
  Ok({"add", key, "/v", "multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
  Ok({"add", key, "/v", "d", "/t", "REG_DWORD", "/d", "1"});
  Ok({"add", key + "\\sub", "/v", "bin", "/t", "REG_BINARY", "/d", "0102"});
  const std::string file = dir_.File("e.reg");
  Ok({"export", key, file});
  kxtest::RunResult r = Reg({"export", key, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With "-" the export itself is the output, so the usual success line must be missing: it would
  // end up inside the file of anyone who redirects it.
  EXPECT_EQ(r.out, kxtest::ReadFile(file));
  EXPECT_EQ(r.err, "");

  r = Reg({"export", key, "-", "/UNICODE"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Strings in hex form are written as UTF-16LE here, so a and b become 61,00 00,00 62,00 00,00
  // 00,00 with two-byte NULs. Lines end in CR LF, and each key's block is followed by a blank
  // line.
  EXPECT_EQ(r.out, Utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n"
                             u"[HKEY_CURRENT_USER\\e]\r\n"
                             u"\"t\u00e9xt\"=\"\u00e9t\u00e9 \\\"q\\\"\"\r\n"
                             u"\"path\"=hex(2):25,00,41,00,25,00,e9,00,00,00\r\n"
                             u"\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                             u"\"d\"=dword:00000001\r\n\r\n"
                             u"[HKEY_CURRENT_USER\\e\\sub]\r\n"
                             u"\"bin\"=hex:01,02\r\n\r\n"));
  const std::string v5 = dir_.File("v5.reg");
  Ok({"export", key, v5, "--unicode"});
  EXPECT_EQ(kxtest::ReadFile(v5), r.out);
  Ok({"import", v5}, Other());
  // Both sides are exported as REGEDIT4, so bytes lost on the way through UTF-16 and back would
  // show as a difference.
  EXPECT_EQ(Exported(key, Other()), Exported(key, Prefix()));

  // A string that is not UTF-8 cannot go into the version 5 form; REGEDIT4 carries it.
  Ok({"add", key, "/v", "raw", "/d", "\xff"});
  r = Reg({"export", key, "-", "/unicode"});
  EXPECT_EQ(r.status, 1);
  // Nothing is written when a later value cannot be converted, so a reader of the output does not
  // receive half a file.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: cannot export HKEY_CURRENT_USER\\e: the value raw under HKEY_CURRENT_USER\\e is not UTF-8 "
                   "text, which a version 5 file cannot carry exactly (REGEDIT4 can).\n");
  EXPECT_EQ(Reg({"export", key, "-"}).status, 0);
}

// A file whose first line is no .reg header is refused, with or without --strict, and nothing
// is imported.
TEST_F(KxregTest, NotARegistryFileIsRefused) {
  const std::string file = dir_.File("not.reg");
  // The four contents are an unknown version, a known header with more text after it, a key line
  // with no header, and an empty file. Three of them hold a valid key line, which must not be
  // acted on.
  for (const std::string& bytes : {std::string("REGEDIT3\n[HKEY_CURRENT_USER\\t]\n\"a\"=\"x\"\n"),
                                   std::string("REGEDIT4 FOO\n[HKEY_CURRENT_USER\\t]\n\"a\"=\"x\"\n"),
                                   std::string("[HKEY_CURRENT_USER\\t]\n"), std::string()}) {
    kxtest::WriteFile(file, bytes);
    // Without --strict a bad line is only skipped, but the header decides whether this is a
    // registry file at all, so both ways must fail alike.
    for (bool strict : {false, true}) {
      kxtest::RunResult r = strict ? Reg({"import", file, "--strict"}) : Reg({"import", file});
      EXPECT_EQ(r.status, 1) << bytes;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kxreg: " + file + ": The specified file is not a registry file. You can import only registry "
                       "files. (Its first line is not REGEDIT4 or Windows Registry Editor Version 5.00; nothing "
                       "imported.)\n");
      // The key would exist if anything after the first line had been applied.
      EXPECT_EQ(Reg({"query", "HKCU\\t"}).status, 1);
    }
  }
}

// COMMAND /? shows that command's help only.
TEST_F(KxregTest, HelpPerCommand) {
  for (const char* command : {"query", "add", "delete", "copy", "compare", "export", "import"}) {
    kxtest::RunResult r = Reg({command, "/?"});
    EXPECT_EQ(r.status, 0);
    // "Usage:" takes 6 characters, so the newline before the first usage line is at index 6. The
    // next search starts at 8, beyond it, and can find only a second usage line.
    EXPECT_EQ(r.out.rfind("Usage:\n  kxreg " + std::string(command) + " ", 0), 0u) << r.out;
    // One usage line, and only this command's section.
    EXPECT_EQ(r.out.find("\n  kxreg ", 8), std::string::npos) << r.out;
    // A section starts with its command's name at the beginning of a line, so the newline in the
    // search keeps a mention inside running text from counting.
    for (const char* other : {"query", "add", "delete", "copy", "compare", "export", "import"}) {
      if (std::string(other) == command) continue;
      EXPECT_EQ(r.out.find("\n" + std::string(other) + " "), std::string::npos) << command << " shows " << other;
    }
  }
  // "-?" works like "/?". The text must hold a switch that query has and must not hold /va, which
  // belongs to delete.
  kxtest::RunResult r = Reg({"query", "-?"});
  EXPECT_NE(r.out.find("/f PATTERN"), std::string::npos);
  EXPECT_EQ(r.out.find("/va"), std::string::npos);
}

}  // namespace
