// kxsched as a user runs it: dump, check, convert, where and sample on files built byte by
// byte, each test in a prefix of its own.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "tests/convert/schedule_bytes.h"
#include "tests/log/spawn.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace sched = kxtest::sched;
using sched::Encode;
using sched::Example;
using sched::Layout;

// googletest builds a fresh fixture for each test, so each one starts with an empty directory and
// a prefix that does not exist yet. The tests drive the real program and judge it by exit status,
// standard output and standard error.
class KxschedTest : public ::testing::Test {
 protected:
  // The prefix goes in through the environment, and nothing here creates it: kxsched meets a
  // missing prefix on its first run in a test. A nonzero status is left to the caller, since many
  // tests expect one.
  kxtest::RunResult Sched(const std::vector<std::string>& args) {
    return kxtest::Run(kxtest::ProgramPath("kxsched"), args, {"KESTRIX_PREFIX=" + dir_.File("prefix")});
  }
  // Returns the full path, so that a call can stand directly in an argument list.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    kxtest::WriteFile(path, bytes);
    return path;
  }
  // For runs that must succeed. ASSERT_EQ cannot be used in a function that returns a value, so
  // after a failed run parsing still goes ahead, and throws if the output is not JSON. Warnings on
  // standard error do not fail it; tests that care about them call Sched themselves.
  nlohmann::json Dump(const std::vector<std::string>& args) {
    kxtest::RunResult r = Sched(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }

  // Holds the test's files and the prefix alike, so a listing of it shows what a run left behind;
  // the convert test relies on that.
  kxtest::TempDir dir_;
};

TEST_F(KxschedTest, HelpAndUsageErrors) {
  // The whole help, or one command's.
  for (const auto& [args, head] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--help"}, "Usage: kxsched dump"},
           {{"-h"}, "Usage: kxsched dump"},
           {{"dump", "--help"}, "Usage: kxsched dump"},
           {{"sample", "x", "--help"}, "Usage: kxsched sample"}}) {
    kxtest::RunResult r = Sched(args);
    EXPECT_EQ(r.status, 0);
    // rfind from position 0 can match only at the start, so this tests how the help begins and
    // leaves the rest of its wording free.
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  }
  // Only the middle of the line is kept here. The loop below adds the program name, the pointer to
  // --help and the newline, and compares for equality, so a second line of output would fail the
  // case.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "missing command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--layout", "old", "dump"}, "missing command before '--layout'"},
      {{"dump"}, "dump needs FILE"},
      {{"dump", "a", "b"}, "dump takes FILE, and not also 'b'"},
      {{"check", "--layout", "newest", "f"}, "--layout must be old or new, not 'newest'"},
      {{"check", "--colour", "red", "f"}, "unknown option --colour for check"},
      {{"check", "f", "--layout"}, "option --layout needs a value (old|new)"},
      {{"check", "--json", "f"}, "unknown option --json for check"},
      {{"convert", "only-in"}, "convert needs IN OUT"},
      {{"where", "extra"}, "where takes no operand, not 'extra'"},
      {{"where", "--entries", "3"}, "unknown option --entries for where"},
      {{"where", "--clean=yes"}, "option --clean takes no value"},
      {{"sample", "--entries", "65536", "f"}, "--entries is at most 65535 (the count is 16 bits)"},
      {{"sample", "--paths", "many", "f"}, "--paths needs a number, not 'many'"},
      {{"sample", "--clean", "f"}, "unknown option --clean for sample"},
      {{"sample", "-x", "f"}, "unknown option -x for sample"},
      {{"sample"}, "sample needs FILE"},
  };
  // A usage error is one line naming the mistake, status 2, as GNU tools give it.
  for (const Case& c : cases) {
    kxtest::RunResult r = Sched(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, "kxsched: " + std::string(c.message) + " (see kxsched --help)\n");
  }
  // "--" ends the options: a file named like an option is a file.
  const std::string dash = Write("--layout", Encode(Example(), Layout::kOld).data);
  // env -C changes the directory first, so the operand can be the bare name "--layout". The full
  // path from Write begins with a slash and would not look like an option.
  kxtest::RunResult r = kxtest::Run("/usr/bin/env", {"-C", dir_.Path(), kxtest::ProgramPath("kxsched"), "check", "--", "--layout"},
                                    {"KESTRIX_PREFIX=" + dir_.File("prefix")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The name is printed as it was given on the command line, not as the full path, and the size is
  // taken from the file itself.
  EXPECT_EQ(r.out, "--layout: well-formed in the old layout, " + std::to_string(kxtest::ReadFile(dash).size()) + " bytes\n");
  // The value of an option may be given as --name=value or --name value, before or after the
  // operands, and long names may be cut while they stay unambiguous.
  const std::string old_file = Write("o.sts", Encode(Example(), Layout::kOld).data);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"check", "--layout=old", old_file}, {"check", old_file, "--layout", "old"}, {"check", "--lay", "old", old_file}}) {
    EXPECT_EQ(Sched(args).status, 0) << args[1];
  }
}

// Both files come from one Schedule, so once the layout key is removed the two dumps must be
// equal. The single values are then checked on the old one alone, and hold for the new one through
// that equality.
TEST_F(KxschedTest, DumpShowsEveryFieldInEitherLayout) {
  const sched::Schedule s = Example();
  const std::string old_file = Write("old.sts", Encode(s, Layout::kOld).data);
  const std::string new_file = Write("new.sts", Encode(s, Layout::kNew).data);
  nlohmann::json old_json = Dump({"dump", old_file});
  EXPECT_EQ(old_json["layout"], "old");
  // Which layout was read is said first; the fields are the same in both.
  nlohmann::json new_json = Dump({"dump", "--layout", "new", new_file});
  EXPECT_EQ(new_json["layout"], "new");
  // nlohmann::json sorts its keys when it parses, so the order in which they were printed can be
  // seen only in the raw text.
  EXPECT_EQ(Sched({"dump", old_file}).out.rfind("{\n  \"layout\": \"old\",\n", 0), 0u);
  old_json.erase("layout");
  new_json.erase("layout");
  EXPECT_EQ(old_json, new_json);
  // dump accepts --json and prints the same document with it as without; check refuses that
  // option, as the usage cases show.
  nlohmann::json again = Dump({"dump", "--layout=old", "--json", old_file});
  again.erase("layout");
  EXPECT_EQ(old_json, again);

  // Bytes outside printable ASCII as hexadecimal, printable texts as they are.
  EXPECT_EQ(old_json["header_text"]["hex"], "5a656974706c616e20e4f6fc20ff8000656e64");
  // The top bit is set: read as a signed 32-bit number this would come out as -559038737. The net
  // number and the entry's 32-bit value below guard against the same mistake.
  EXPECT_EQ(old_json["header_number"], 0xDEADBEEFu);
  EXPECT_EQ(old_json["entry_count"], 3);
  const nlohmann::json& e0 = old_json["entries"][0];
  EXPECT_EQ(e0["first_address"]["protocol"], 1);
  EXPECT_EQ(e0["first_address"]["text"], "10.0.0.1");
  EXPECT_EQ(e0["first_address"]["net_number"], 0xFFFFFF00u);
  EXPECT_EQ(e0["second_address"]["path"]["hex"], "5c5c7365727665725c667265696761626520e9e8");
  EXPECT_EQ(e0["first_64_bit_value"], 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(e0["first_16_bit_value"], 0xFFFF);
  EXPECT_EQ(e0["time_date_list"][0]["time"], "23:59:59.999999");
  EXPECT_EQ(e0["time_date_list"][0]["utc"], false);
  EXPECT_EQ(e0["time_date_list"][0]["date"], "2022-03-23");
  EXPECT_EQ(e0["time_date_list"][1]["utc"], true);
  EXPECT_EQ(e0["time_date_list"][1]["julian_day"], 2440588);
  EXPECT_EQ(e0["time_window_list"][1]["start"], "22:15:30.000500");
  EXPECT_EQ(e0["path_count"], 2);
  const nlohmann::json& p0 = e0["paths"][0];
  // The largest value two bytes can hold. In the new layout the field has four bytes, and since
  // both dumps are equal it must be widened with zeros: 65535 in both, where sign extension would
  // give -1 in one.
  EXPECT_EQ(p0["widened_value"], 0xFFFF);
  // Source and target choose their form separately: the source is printable and stays a plain
  // string, while the target of the same pair has a byte outside ASCII and becomes an object with
  // "hex".
  EXPECT_EQ(p0["path_transformation"]["pairs"][0]["source"], "C:/daten/");
  EXPECT_EQ(p0["path_transformation"]["pairs"][0]["target"]["hex"], "443a2f7369636865722ffc2f");
  EXPECT_EQ(p0["path_transformation"]["case_sensitive"], true);
  EXPECT_EQ(p0["path_time_stamp"]["time"], "12:34:56.123456");
  // An empty text counts as printable: it is an empty string, not an object with empty "hex".
  EXPECT_EQ(e0["paths"][1]["path_text"], "");
  EXPECT_EQ(e0["first_signed_value"], -1);
  EXPECT_EQ(e0["entry_32_bit_value"], 0xCAFEBABEu);
  EXPECT_EQ(e0["entry_flag"], true);
  EXPECT_EQ(old_json["entries"][1]["path_count"], 0);
  // An entry without paths has no "paths" key at all, rather than an empty array, so a reader of
  // the dump has to look at path_count or test for the key.
  EXPECT_FALSE(old_json["entries"][1].contains("paths"));
}

// dump and diff take a file in the other layout when it is well-formed there, and say so; check
// stays with the layout it is given.
TEST_F(KxschedTest, DumpReadsTheOtherLayoutWhenTheFileIsWellFormedInIt) {
  const sched::Schedule s = Example();
  const std::string old_file = Write("old.sts", Encode(s, Layout::kOld).data);
  const std::string new_file = Write("new.sts", Encode(s, Layout::kNew).data);
  // The first two cases ask for the wrong layout, one by default and one by option, and must give
  // a warning. The last two ask for the right one and must stay silent.
  struct Case {
    std::vector<std::string> args;
    std::string layout;
    std::string warning;  // empty: none
  } cases[] = {
      {{"dump", new_file}, "new", "kxsched: warning: " + new_file + ": is not well-formed in the old layout; read in the new layout\n"},
      {{"dump", "--layout", "new", old_file}, "old", "kxsched: warning: " + old_file + ": is not well-formed in the new layout; read in the old layout\n"},
      {{"dump", "--layout", "new", new_file}, "new", ""},
      {{"dump", old_file}, "old", ""},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Sched(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["layout"], c.layout) << c.args.back();
    // Compared for equality, so the cases with an empty warning also prove that nothing else is
    // written there. The warning stays off standard output, which has to remain parseable JSON.
    EXPECT_EQ(r.err, c.warning);
  }
  kxtest::RunResult r = Sched({"check", new_file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("; well-formed in the new layout; try --layout new\n"), std::string::npos) << r.err;
  // Well-formed in neither: refused, naming the layout tried first.
  const std::string bad = Write("bad.sts", "short");
  r = Sched({"dump", bad});
  EXPECT_EQ(r.status, 1);
  // The whole file is judged before anything is printed, so a refused file leaves no half document
  // on standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kxsched: " + bad + ": not a well-formed schedule file in the old layout: at byte offset 0", 0), 0u)
      << r.err;
}

// Expected offsets are looked up by field name in the marks the encoder recorded, not written as
// numbers, so the test still holds when the example schedule changes.
TEST_F(KxschedTest, CheckNamesOffsetAndField) {
  const sched::Schedule s = Example();
  const sched::Bytes old_bytes = Encode(s, Layout::kOld);
  const std::string size = std::to_string(old_bytes.data.size());

  kxtest::RunResult r = Sched({"check", Write("ok.sts", old_bytes.data)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dir_.File("ok.sts") + ": well-formed in the old layout, " + size + " bytes\n");
  // Extra bytes after the last entry are no error: the size reported is that of the schedule, and
  // the 5 added bytes are counted apart.
  r = Sched({"check", Write("tail.sts", old_bytes.data + "12345")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(size + " bytes (5 bytes after the last entry are not part of it)"), std::string::npos) << r.out;

  sched::Bytes bad = old_bytes;
  // Overwrites the four bytes of the zone flag with a value that is neither all 00 nor all 01. It
  // is nonzero, so a reader that took any nonzero flag as true would let it pass.
  bad.Put("e0.p1.path time stamp", 0, 0x00000100, 4);
  r = Sched({"check", Write("bad.sts", bad.data)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a well-formed schedule file in the old layout: at byte offset " +
                       std::to_string(bad.At("e0.p1.path time stamp")) +
                       ", entry 0, path 1: path time stamp: zone flag is neither 00 00 00 00 nor 01 01 01 01"),
            std::string::npos)
      << r.err;

  // Keeps one byte of entry 2, so the cut falls inside its first field. The offset reported is
  // where that field starts, not where the file ends, which is one byte later.
  r = Sched({"check", Write("cut.sts", old_bytes.data.substr(0, old_bytes.At("e2") + 1))});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("at byte offset " + std::to_string(old_bytes.At("e2")) +
                       ", entry 2: first address: the file ends inside this field"),
            std::string::npos)
      << r.err;

  // Each layout is checked as itself.
  const std::string new_file = Write("new.sts", Encode(s, Layout::kNew).data);
  EXPECT_EQ(Sched({"check", "--layout", "new", new_file}).status, 0);
  // A file of the other layout is named as such, on the one line of the failure.
  r = Sched({"check", new_file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("; well-formed in the new layout; try --layout new\n"), std::string::npos) << r.err;
  // The first newline is also the last character, so the message is exactly one line, with the
  // hint on it.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  r = Sched({"check", "--layout", "new", dir_.File("ok.sts")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("; well-formed in the old layout; try --layout old\n"), std::string::npos) << r.err;
  // A file that is neither gets no such hint.
  r = Sched({"check", "--layout", "new", Write("neither.sts", "xy")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("try --layout"), std::string::npos) << r.err;

  r = Sched({"check", dir_.File("absent.sts")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kxsched: " + dir_.File("absent.sts") + ": No such file or directory"), std::string::npos) << r.err;

  // A FIFO (which would block) and a device like the zero device (which never ends) are refused
  // before anything is read.
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::vector<std::string> specials = {fifo};
  // Making a device node needs root, so other users test the FIFO alone. On Linux 1, 5 is the
  // number of /dev/zero, whatever name the node has.
  if (geteuid() == 0) {
    const std::string zero = dir_.File("zero");
    ASSERT_EQ(mknod(zero.c_str(), S_IFCHR | 0444, makedev(1, 5)), 0);
    specials.push_back(zero);
  }
  for (const std::string& special : specials) {
    for (const char* command : {"check", "dump"}) {
      r = Sched({command, special});
      EXPECT_EQ(r.status, 1) << command << " " << special;
      // Equality with this one message also shows that dump does not go on to try the other layout
      // on such a file.
      EXPECT_EQ(r.err, "kxsched: " + special + ": not a regular file\n") << command;
    }
  }
}

// The file dump checked is the file it reads: the user swaps their schedule with their FIFO
// while root dumps the schedule again and again. Every run ends, with the schedule or with "not
// a regular file", and no run ever opens the FIFO (a watcher that finds a reader of it, which
// would wait there for a writer, wakes it and says so).
TEST_F(KxschedTest, AFifoSwappedInIsNeverOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  kxtest::TestUser user("schedfifo");
  if (!user.Ok()) GTEST_SKIP() << "no test user: " << user.Error();
  // The test user has to pass through this directory to reach inbox.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  const std::string inbox = dir_.File("inbox");
  ASSERT_EQ(mkdir(inbox.c_str(), 0755), 0);
  const std::string schedule = inbox + "/s.sts", fifo = inbox + "/pipe";
  kxtest::WriteFile(schedule, Encode(Example(), Layout::kOld).data);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Renaming needs write permission on the directory that holds the names, so inbox itself goes to
  // the user, after both files are in place.
  kxtest::GiveTo(user, inbox);
  const std::vector<std::string> swap = kxtest::AsUser(user, kxtest::ProgramPath("file_child"), {"swap", schedule, fifo});
  // AsUser gives back a whole command line: the first element is the program to start and the rest
  // are its arguments.
  kxtest::ChildProcess swapper(swap[0], std::vector<std::string>(swap.begin() + 1, swap.end()));
  // Waits until the child reports that it is set up, so that the dumps below do not run before
  // there is a swapper.
  ASSERT_EQ(swapper.ReadLine(), "ready");
  std::atomic<bool> done{false};
  std::atomic<int> readers{0};
  // The two names trade places all the time, so both are tried. Opening a FIFO for writing with
  // O_NONBLOCK fails with ENXIO while it has no reader, so an open that succeeds on a FIFO proves
  // that some process has it open for reading.
  std::thread watcher([&] {
    while (!done) {
      for (const std::string& name : {schedule, fifo}) {
        const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // only with a reader there
        if (fd < 0) continue;
        struct stat st;
        // The open succeeds on the regular file too, so the type decides. It is asked of the
        // descriptor, because the name may already stand for the other file by now.
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ++readers;
        // When the last writer closes, a reader waiting in the FIFO gets end of file, so a failing
        // kxsched ends and is counted instead of hanging the test.
        close(fd);
      }
      sched_yield();
    }
  });
  int dumped = 0;
  const auto start = std::chrono::steady_clock::now();
  // At least 50 runs, then more until 3 seconds have passed or 2000 runs are done. At 20 ms a run
  // that is about 150 runs; at 100 ms it is the minimum of 50, which takes 5 seconds.
  for (int attempt = 0; attempt < 2000 && (attempt < 50 || std::chrono::steady_clock::now() - start <
                                                              std::chrono::seconds(3));
       ++attempt) {
    kxtest::RunResult r = Sched({"dump", schedule});
    if (r.status == 0) {
      ++dumped;
    } else if (r.err != "kxsched: " + schedule + ": not a regular file\n") {
      // Records the failure and leaves the loop instead of returning as an ASSERT would:
      // destroying the watcher thread while it is still joinable would terminate the whole test
      // program.
      ADD_FAILURE() << "attempt " << attempt << ": " << r.err;
      break;
    }
  }
  // Has to come before the join, since the watcher loops until it sees this. The count of readers
  // is final only once the thread has ended.
  done = true;
  watcher.join();
  swapper.Finish();
  EXPECT_EQ(readers, 0);
  // Without this the test could pass with every run refused, having shown nothing about reading
  // the schedule.
  EXPECT_GT(dumped, 0);
}

// diff lays the two layouts of one schedule side by side: only the widened value of each path
// record takes other bytes, and each line gives both sides' size, offset and bytes.
TEST_F(KxschedTest, DiffPrintsTheFieldsWhoseBytesChanged) {
  const sched::Schedule s = Example();
  const sched::Bytes old_bytes = Encode(s, Layout::kOld);
  const sched::Bytes new_bytes = Encode(s, Layout::kNew);
  const std::string old_file = Write("old.sts", old_bytes.data);
  const std::string new_file = Write("new.sts", new_bytes.data);
  kxtest::RunResult r = Sched({"diff", old_file, new_file});
  // The conversion holds the same schedule: only the widened values take other bytes.
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = "--- " + old_file + " (old layout)\n+++ " + new_file + " (new layout)\n";
  // Entry 1 of the example has no paths, so it has no widened value and no line in the output.
  for (const char* entry : {"0", "2"}) {
    for (const auto& [path, old_hex, new_hex] :
         {std::tuple{"0", "ff ff", "00 00 ff ff"}, std::tuple{"1", "00 01", "00 00 00 01"}}) {
      // The same mark names the field in both encodings, but the offsets drift apart: each widened
      // value before it adds 2 bytes. The new offset is therefore equal to the old one for e0.p0,
      // then 2, 4 and 6 bytes further on for e0.p1, e2.p0 and e2.p1.
      const std::string mark = std::string("e") + entry + ".p" + path + ".widened value";
      expected += std::string("entry ") + entry + ", path " + path + ": widened value: 2 bytes at " +
                  std::to_string(old_bytes.At(mark)) + ": " + old_hex + " -> 4 bytes at " +
                  std::to_string(new_bytes.At(mark)) + ": " + new_hex + "\n";
    }
  }
  expected += "the same schedule: only widened values take other bytes, and hold the same numbers\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");

  // One file against itself: nothing differs.
  r = Sched({"diff", new_file, new_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "--- " + new_file + " (new layout)\n+++ " + new_file + " (new layout)\n"
                   "no field takes other bytes in NEW than in OLD\n");
  EXPECT_NE(r.err.find("kxsched: warning: " + new_file + ": is not well-formed in the old layout; read in the new layout"),
            std::string::npos)
      << r.err;

  // A schedule with another number in its header shows that field too, before the others.
  sched::Schedule other = s;
  other.number = 0x01020304;
  r = Sched({"diff", old_file, Write("other.sts", Encode(other, Layout::kNew).data)});
  // Files that differ give 1, as cmp and diff do.
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<std::string> out_lines;
  std::istringstream out_text(r.out);
  for (std::string line; std::getline(out_text, line);) out_lines.push_back(line);
  ASSERT_GE(out_lines.size(), 3u) << r.out;
  EXPECT_EQ(out_lines[2], "header number: 4 bytes at " + std::to_string(old_bytes.At("header number")) +
                              ": de ad be ef -> 4 bytes at " + std::to_string(new_bytes.At("header number")) +
                              ": 01 02 03 04")
      << r.out;

  // Fewer entries in NEW: the count differs, and the fields OLD has more are named.
  sched::Schedule shorter = s;
  // Drops entry 2, the last of three.
  shorter.entries.pop_back();
  r = Sched({"diff", old_file, Write("shorter.sts", Encode(shorter, Layout::kNew).data)});
  ASSERT_EQ(r.status, 1) << r.err;
  // One offset serves both sides: the count stands before the entries, and so before the first
  // field whose size depends on the layout.
  const std::string count_at = std::to_string(old_bytes.At("entry count"));
  EXPECT_NE(r.out.find("\nentry count: 2 bytes at " + count_at + ": 00 03 -> 2 bytes at " + count_at + ": 00 02\n"),
            std::string::npos)
      << r.out;
  // What has no counterpart is summed up in one line that names the first such field, instead of
  // one line for each field.
  EXPECT_NE(r.out.find("\nOLD has 28 fields more, from entry 2: first address on\n"), std::string::npos) << r.out;

  // Swapped, each side is read in the other layout, which is said; still the same schedule.
  r = Sched({"diff", new_file, old_file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("--- " + new_file + " (new layout)\n+++ " + old_file + " (old layout)\n", 0), 0u) << r.out;
  // Trouble is 2: a file well-formed in neither layout, a missing file, a usage error.
  r = Sched({"diff", old_file, Write("bad.sts", "short")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.sts: not a well-formed schedule file in the new layout"), std::string::npos) << r.err;
  EXPECT_EQ(Sched({"diff", old_file, dir_.File("absent.sts")}).status, 2);
  // Here a usage error, a missing file and a malformed file share status 2, because 1 already
  // means that the schedules differ. In check and dump a bad or missing file gives 1.
  EXPECT_EQ(Sched({"diff", old_file}).status, 2);
}

TEST_F(KxschedTest, ConvertReplacesOutWholeOrNotAtAll) {
  const sched::Schedule s = Example();
  // The 7 bytes after the last entry must not reach OUT, which is compared with a plain encoding
  // below, while IN must keep them.
  const std::string in = Write("in.sts", Encode(s, Layout::kOld).data + "dropped");
  const std::string out = Write("out.sts", "previous content");
  kxtest::RunResult r = Sched({"convert", in, out});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared as hexadecimal so that a mismatch is printed in a readable form.
  EXPECT_EQ(kxtest::Hex(kxtest::ReadFile(out)), kxtest::Hex(Encode(s, Layout::kNew).data));
  EXPECT_EQ(fs::file_size(in), Encode(s, Layout::kOld).data.size() + 7);

  // Refused input: OUT as it was, nothing left beside it.
  kxtest::WriteFile(out, "previous content");
  sched::Bytes bad = Encode(s, Layout::kOld);
  // 60 is the first minute value out of range. The change is made inside window 0, but the offset
  // reported is the start of the whole time-window list.
  bad.Put("e0.w0", sched::kTimeMinutes, 60, 2);
  r = Sched({"convert", Write("bad.sts", bad.data), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.sts: not converted: at byte offset " + std::to_string(bad.At("e0.time-window list")) +
                       ", entry 0: time-window list: no such time or date"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(kxtest::ReadFile(out), "previous content");
  r = Sched({"convert", dir_.File("absent.sts"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("absent.sts: No such file or directory"), std::string::npos) << r.err;
  EXPECT_EQ(kxtest::ReadFile(out), "previous content");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.Path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // "prefix" is there because the kxsched runs made it. A temporary file left beside OUT by one of
  // the refused runs would show up as a further name.
  EXPECT_EQ(names, (std::vector<std::string>{"bad.sts", "in.sts", "out.sts", "prefix"}));
}

// Builds the prefix up step by step, and each step turns one warning into the next: no directory,
// no file, the wrong kind of file, then a regular file and silence. In these steps the warnings go
// to standard error, while the paths are printed on standard output.
TEST_F(KxschedTest, WhereShowsTheFilesAndWarns) {
  kxtest::RunResult r = Sched({"where"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix = dir_.File("prefix");
  // Each path is shown twice, as the Windows path and as the host path it stands for: c: is the
  // prefix's drive_c, and the short name progra~1 is used as a directory name just as it is.
  EXPECT_NE(r.out.find("schedule file:       c:\\progra~1\\kestrix\\schedule.sts  (" + prefix +
                       "/drive_c/progra~1/kestrix/schedule.sts)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("temporary directory: c:\\temp  (" + prefix + "/drive_c/temp)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kxsched: warning: the schedule file's directory does not exist\n"), std::string::npos) << r.err;

  fs::create_directories(prefix + "/drive_c/progra~1/kestrix");
  r = Sched({"where"});
  EXPECT_NE(r.err.find("kxsched: warning: the schedule file does not exist: kxconvert will fail (exit status 255)\n"),
            std::string::npos)
      << r.err;
  const std::string schedule = prefix + "/drive_c/progra~1/kestrix/schedule.sts";
  // Both kinds are put under the schedule's own name, one after the other, so the remove at the
  // end of the round is needed before the next one can be made.
  for (const char* kind : {"fifo", "directory"}) {
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo(schedule.c_str(), 0600), 0);
    } else {
      ASSERT_TRUE(fs::create_directory(schedule));
    }
    r = Sched({"where"});
    EXPECT_NE(r.err.find("kxsched: warning: the schedule file is not a regular file: kxconvert will refuse it "
                         "(exit status 255)\n"),
              std::string::npos)
        << kind << ": " << r.err;
    fs::remove(schedule);
  }
  // An empty file is enough to silence the warning: where looks at what kind of file it is, not at
  // whether it holds a schedule.
  kxtest::WriteFile(schedule, "");
  r = Sched({"where"});
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  struct stat shm{}, here{};
  // Needs a second file system, since a rename cannot cross from one to another. Where /dev/shm is
  // missing or on the same device as the prefix, this part is passed over without failing.
  if (stat("/dev/shm", &shm) == 0 && stat(prefix.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
    char templ[] = "/dev/shm/kx-where.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // The earlier runs have already made this directory, and a symlink cannot be created over an
    // existing name.
    fs::remove_all(prefix + "/drive_c/temp");
    fs::create_directory_symlink(templ, prefix + "/drive_c/temp");
    r = Sched({"where"});
    EXPECT_NE(r.err.find("different file systems: kxconvert's move will fail (exit status 1)"), std::string::npos)
        << r.err;
    // The target lies outside dir_, so it has to be removed here by hand.
    fs::remove_all(templ);
  }
}

// Root may write anywhere: a temporary directory the user may not write is seen as that user.
TEST_F(KxschedTest, WhereWarnsOfATemporaryDirectoryTheUserMayNotWrite) {
  kxtest::TestUser user("where");
  if (!user.Ok()) GTEST_SKIP() << "needs root to run kxsched as an unprivileged user: " << user.Error();
  const std::string prefix = dir_.File("user-prefix");
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix};
  // The user's own run has to create the prefix inside this directory.
  kxtest::GiveTo(user, dir_.Path());
  // The first run creates the prefix. The second one is the control: before the mode is changed
  // there must be no such warning.
  ASSERT_EQ(kxtest::RunAs(user, kxtest::ProgramPath("kxsched"), {"where"}, env).status, 0);
  kxtest::RunResult r = kxtest::RunAs(user, kxtest::ProgramPath("kxsched"), {"where"}, env);
  EXPECT_EQ(r.err.find("not writable"), std::string::npos) << r.err;
  chmod((prefix + "/drive_c/temp").c_str(), 0500);
  // kxconvert's temporary file then goes where _tempnam falls back to: $TMP here. Its leftovers
  // there are listed and cleaned; another user's are none of this user's business.
  const std::string tmp = dir_.File("user-tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  kxtest::WriteFile(tmp + "/schedAb12Cd", "left by a killed run");
  kxtest::WriteFile(tmp + "/schedRoOt99", "root's");
  kxtest::GiveTo(user, tmp);
  // Done after GiveTo, so that this file ends up as root's. It is the one that where must neither
  // list nor clean for the user.
  ASSERT_EQ(chown((tmp + "/schedRoOt99").c_str(), 0, 0), 0);
  const std::vector<std::string> env_tmp = {"KESTRIX_PREFIX=" + prefix, "TMP=" + tmp};
  r = kxtest::RunAs(user, kxtest::ProgramPath("kxsched"), {"where"}, env_tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\ntemporary file goes: " + tmp + "  (c:\\temp cannot take it)\n"), std::string::npos) << r.out;
  // 20 bytes is the length of the text written above.
  EXPECT_NE(r.out.find("\ntemporary file:      " + tmp + "/schedAb12Cd  20 bytes, left by a run that ended\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("schedRoOt99"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kxsched: warning: c:\\temp is not writable by this user (Permission denied): kxconvert puts its "
                       "temporary file in " + tmp + " instead\n"),
            std::string::npos)
      << r.err;
  r = kxtest::RunAs(user, kxtest::ProgramPath("kxsched"), {"where", "--clean"}, env_tmp);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(tmp + "/schedAb12Cd"));
  EXPECT_TRUE(fs::exists(tmp + "/schedRoOt99"));

  // And kxconvert does convert, through that directory.
  const std::string schedule = prefix + "/drive_c/progra~1/kestrix/schedule.sts";
  fs::create_directories(prefix + "/drive_c/progra~1/kestrix");
  // The directories were made by root just now, and the user has to create the schedule in them
  // and later replace it.
  kxtest::GiveTo(user, prefix + "/drive_c/progra~1");
  ASSERT_EQ(kxtest::RunAs(user, kxtest::ProgramPath("kxsched"), {"sample", "--quiet", schedule}, env_tmp).status, 0);
  // kxconvert gets no arguments: it finds the schedule through the prefix and converts it in
  // place, so the same path then has to pass the check for the new layout.
  r = kxtest::RunAs(user, kxtest::ProgramPath("kxconvert"), {}, env_tmp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(kxtest::RunAs(user, kxtest::ProgramPath("kxsched"), {"check", "--layout", "new", schedule}, env_tmp).status, 0);
}

TEST_F(KxschedTest, WhereListsTemporaryFilesAndCleansOnlyThoseLeftBehind) {
  const std::string prefix = dir_.File("prefix");
  // This first run also creates the temporary directory that the files below are written into.
  ASSERT_EQ(Sched({"where"}).status, 0);
  EXPECT_NE(Sched({"where"}).out.find("temporary files:     none\n"), std::string::npos);
  // A run still going (it holds its file), and one that was killed and left its file.
  const std::string go = dir_.File("go");
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  // The child reserves a file in c:\temp and prints its name. Nothing here writes to the FIFO it
  // is given, so it keeps its hold until it is killed.
  kxtest::Child running("/usr/bin/env", {"KESTRIX_PREFIX=" + prefix, kxtest::ProgramPath("paths_child"), "reserve",
                                         "c:\\temp", "sched", go, "hold"});
  std::string held;
  // Returns once the child has named its file, so the file is already there when where looks.
  ASSERT_TRUE(running.ReadLine(&held));
  kxtest::WriteFile(prefix + "/drive_c/temp/schedAbC123", "left by a killed run");
  // Lies in the same directory but does not begin with "sched", so it must be neither listed nor
  // removed.
  kxtest::WriteFile(prefix + "/drive_c/temp/unrelated", "");

  kxtest::RunResult r = Sched({"where"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("temporary file:      " + held + "  0 bytes, in use by a running conversion\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("temporary file:      c:\\temp\\schedAbC123  20 bytes, left by a run that ended\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unrelated"), std::string::npos) << r.out;

  r = Sched({"where", "--clean"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("schedAbC123  20 bytes, left by a run that ended: removed\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/temp/schedAbC123"));
  // The child reports a Windows path. The part after the last backslash is the file's name on the
  // host too, so c:\temp\NAME becomes drive_c/temp/NAME under the prefix.
  const std::string held_host = prefix + "/drive_c/temp/" + held.substr(held.rfind('\\') + 1);
  EXPECT_TRUE(fs::exists(held_host));

  // SIGKILL cannot be caught, so the child gets no chance to remove its file. Waiting for it makes
  // sure that its hold is gone before where looks again; the same file must then change from in
  // use to left behind.
  running.Signal(SIGKILL);
  running.Wait();
  r = Sched({"where"});
  EXPECT_NE(r.out.find(held + "  0 bytes, left by a run that ended\n"), std::string::npos) << r.out;
  r = Sched({"where", "--clean"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(held_host));
  EXPECT_TRUE(fs::exists(prefix + "/drive_c/temp/unrelated"));
  EXPECT_NE(Sched({"where", "--clean"}).out.find("temporary files:     none\n"), std::string::npos);
  EXPECT_EQ(Sched({"where", "--all"}).status, 2);
}

// Cleaning removes only the caller's own kind of temporary file: root in a prefix it shares with
// a group keeps a member's file (named with its owner), which the member then cleans itself;
// root in a user's prefix removes that user's files, as its own runs there leave them.
TEST_F(KxschedTest, WhereCleansOnlyTheCallersOwnTemporaryFiles) {
  kxtest::TestUser member("clean");
  if (!member.Ok()) GTEST_SKIP() << "needs root and a second user: " << member.Error();
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  // The mode is set by chmod at the end because the one given to mkdir is cut by the umask. The
  // checks are EXPECT, since the lambda returns a value.
  const auto make_prefix = [&](const std::string& name, uid_t owner, mode_t mode) {
    const std::string prefix = dir_.File(name);
    EXPECT_EQ(mkdir(prefix.c_str(), 0700), 0);
    EXPECT_EQ(chown(prefix.c_str(), owner, member.Gid()), 0);
    EXPECT_EQ(chmod(prefix.c_str(), mode), 0);
    return prefix;
  };
  // Goes through a shell so that the member can create a file by redirection and thus really owns
  // it.
  const auto as_member = [&](const std::string& prefix, const std::string& command) {
    return kxtest::RunAs(member, "/bin/sh", {"-c", command}, {"KESTRIX_PREFIX=" + prefix});
  };
  const auto as_root = [](const std::string& prefix, const std::vector<std::string>& args) {
    return kxtest::Run(kxtest::ProgramPath("kxsched"), args, {"KESTRIX_PREFIX=" + prefix});
  };
  // Shared by the listing and the cleaning checks: the owner is named because the file is not the
  // caller's, and --clean adds its verdict after it.
  const std::string theirs = "c:\\temp\\schedMemb01  6 bytes, left by a run that ended, owned by " +
                             member.Name() + " (uid " + std::to_string(member.Uid()) + ")";

  // Root's prefix, shared with the member's group.
  const std::string shared = make_prefix("shared", 0, 02770);
  ASSERT_EQ(as_root(shared, {"where"}).status, 0);
  const std::string shared_temp = shared + "/drive_c/temp";
  kxtest::WriteFile(shared_temp + "/schedRoOt01", "root's");
  // Succeeds only if the temporary directory kxsched made is writable for the group, which the
  // assertion below therefore checks as well.
  kxtest::RunResult r = as_member(shared, "printf member > " + shared_temp + "/schedMemb01");
  ASSERT_EQ(r.status, 0) << r.err;
  r = as_root(shared, {"where"});
  EXPECT_NE(r.out.find("temporary file:      " + theirs + "\n"), std::string::npos) << r.out;
  r = as_root(shared, {"where", "--clean"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("schedRoOt01  6 bytes, left by a run that ended: removed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(theirs + ": not this user's, kept\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(shared_temp + "/schedRoOt01"));
  EXPECT_EQ(kxtest::ReadFile(shared_temp + "/schedMemb01"), "member");
  // The member's own run cleans it; root's files are not the member's.
  kxtest::WriteFile(shared_temp + "/schedRoOt02", "root's");
  r = as_member(shared, kxtest::ProgramPath("kxsched") + " where --clean");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("schedMemb01  6 bytes, left by a run that ended: removed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("schedRoOt02  6 bytes, left by a run that ended, owned by root (uid 0): not this user's, kept\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(shared_temp + "/schedMemb01"));
  EXPECT_TRUE(fs::exists(shared_temp + "/schedRoOt02"));

  // The member's own prefix: what root's runs leave there is the member's, and root cleans it.
  const std::string own = make_prefix("own", member.Uid(), 0700);
  r = as_member(own, kxtest::ProgramPath("kxsched") + " where && printf member > " + own + "/drive_c/temp/schedMemb01");
  ASSERT_EQ(r.status, 0) << r.err;
  r = as_root(own, {"where", "--clean"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No owner stands between the size and the verdict here, though root runs the command and the
  // member owns the file: in a prefix that belongs to the member, such a file counts as the
  // caller's own. In the shared prefix above, which is root's, it did not.
  EXPECT_NE(r.out.find("schedMemb01  6 bytes, left by a run that ended: removed\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(own + "/drive_c/temp/schedMemb01"));
}

TEST_F(KxschedTest, SampleIsSeededWellFormedAndConverts) {
  const std::string a = dir_.File("a.sts"), b = dir_.File("b.sts"), c = dir_.File("c.sts");
  ASSERT_EQ(Sched({"sample", "--entries", "4", "--paths", "3", "--seed", "9", a}).status, 0);
  // The same values in another order and with --seed=9 joined: the file may depend only on the
  // values, not on how they were given.
  ASSERT_EQ(Sched({"sample", "--seed=9", "--entries", "4", "--paths", "3", b}).status, 0);
  ASSERT_EQ(Sched({"sample", "--entries", "4", "--paths", "3", "--seed", "10", c}).status, 0);
  EXPECT_EQ(kxtest::ReadFile(a), kxtest::ReadFile(b));
  // Without this check, a sample that ignored its seed would pass the one above.
  EXPECT_NE(kxtest::ReadFile(a), kxtest::ReadFile(c));
  EXPECT_EQ(Sched({"check", a}).status, 0);
  const nlohmann::json json = Dump({"dump", a});
  EXPECT_EQ(json["entry_count"], 4);
  EXPECT_EQ(json["entries"][3]["path_count"], 3);

  const std::string converted = dir_.File("a.new");
  ASSERT_EQ(Sched({"convert", a, converted}).status, 0);
  // Each path's widened value grows from 2 to 4 bytes: 4 entries of 3 paths make 12 values, so the
  // file is 24 bytes longer.
  EXPECT_EQ(fs::file_size(converted), fs::file_size(a) + 2 * 4 * 3);
  nlohmann::json converted_json = Dump({"dump", "--layout", "new", converted});
  EXPECT_EQ(converted_json["layout"], "new");
  // The layout name is the one expected difference. It is evened out here so that the two
  // documents can be compared whole.
  converted_json["layout"] = "old";
  EXPECT_EQ(converted_json, json);

  // No entries: the header alone.
  ASSERT_EQ(Sched({"sample", "--entries", "0", a}).status, 0);
  const std::string header = kxtest::ReadFile(a);
  // The header ends with the two-byte entry count, so a file without entries has to end in a zero
  // count.
  EXPECT_EQ(kxtest::Hex(header.substr(header.size() - 2)), "00 00");
  EXPECT_EQ(Sched({"check", a}).status, 0);
  // A file that cannot be written gives status 1; status 2 is for mistakes on the command line.
  EXPECT_EQ(Sched({"sample", dir_.File("no/such/dir/x.sts")}).status, 1);
}

}  // namespace
