// kxstats as a user runs it: the live segment shown while the test holds it, options that the
// segment cannot take refused with a message, snapshots recorded and read back in order across
// many wraps of the ring, a recorder killed at many points leaving a file that reads back whole,
// and damaged or foreign files reported with status 1 and left alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/option_manager.h"
#include "gtest/gtest.h"
#include "log/shm.h"
#include "log/shm_manager.h"
#include "log/stat_file.h"
#include "log/statistics_shm.h"
#include "nlohmann/json.hpp"
#include "tests/log/spawn.h"
#include "tests/support/test_support.h"

namespace {

std::string Kxstats() { return kxtest::ProgramPath("kxstats"); }

kxtest::RunResult Kx(const std::vector<std::string>& args) { return kxtest::Run(Kxstats(), args); }

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The test holds the segment, so that what it writes there is what kxstats sees. A counter
// thread stamps the header's uninterpreted word with a rising number under the segment mutex:
// each snapshot carries the value of its moment.
class KxstatsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopCounter();
    CShmManager::Destroy();
    COptionManager::Destroy();
  }
  CStatisticsShm* Segment() { return CShmManager::Make()->GetStatisticsShm(false); }
  void StartCounter() {
    CStatisticsShm* shm = Segment();
    ASSERT_NE(shm->GetPtr(), nullptr);
    counter_ = std::thread([this, shm] {
      for (std::uint32_t n = 1; !stop_; ++n) {
        SStatHeader* header = shm->Lock();
        StoreLE(header->reserved, n);
        shm->Unlock();
        std::this_thread::yield();
      }
    });
  }
  void StopCounter() {
    stop_ = true;
    if (counter_.joinable()) counter_.join();
  }
  static void SetOption(const char* name, std::uint64_t value) {
    COptionManager::Get()->SetIntegerValue(name, value);
    COptionManager::Get()->Save();
  }
  // The counters of the records of `file`, which must read back whole.
  static std::vector<std::uint32_t> Counters(const std::string& file) {
    kxtest::RunResult r = Kx({"file", file, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::uint32_t> counters;
    for (const nlohmann::json& record : JsonLines(r.out)) {
      EXPECT_EQ(record["length"], 2048);
      EXPECT_EQ(record["header"]["header_length"], 612);
      counters.push_back(record["header"]["reserved"]);
    }
    return counters;
  }
  static void ExpectRising(const std::vector<std::uint32_t>& counters) {
    for (size_t i = 1; i < counters.size(); ++i)
      ASSERT_LE(counters[i - 1], counters[i]) << "record " << i + 1 << " of " << counters.size();
  }

  kxtest::TempDir dir_;

 private:
  std::thread counter_;
  std::atomic<bool> stop_{false};
};

TEST_F(KxstatsTest, ShowPrintsTheHeaderAndTheEntriesThatHoldData) {
  auto* bytes = reinterpret_cast<unsigned char*>(Segment()->GetPtr());
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 12; ++i) bytes[kStatHeaderFixedSize + 3 * kStatEntrySize + i] = 0xA0 + i;
  bytes[kStatHeaderFixedSize + 49 * kStatEntrySize + 11] = 1;
  bytes[612] = 0xFF;  // the free area is not part of the table
  // This process and kxstats, and any recorder an earlier test killed (a killed process never
  // takes itself off the count).
  const long attached = *gShm[kStatisticsShmSlot].count + 1;

  kxtest::RunResult text = Kx({"show"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "segment KestrixStatisticsBuffer, 2048 bytes, attached by " + std::to_string(attached) +
                " processes (this one included)\n"
            "header length 612, free bytes 1436, max objects 50, next free offset 612\n"
            "2 of 50 table entries hold data\n"
            "  #3 a0a1a2a3a4a5a6a7a8a9aaab\n"
            "  #49 000000000000000000000001\n");

  kxtest::RunResult json = Kx({"show", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json out = nlohmann::json::parse(json.out);
  EXPECT_EQ(out["size"], 2048);
  EXPECT_EQ(out["attached"], attached);
  EXPECT_EQ(out["header"]["free_bytes"], 1436);
  ASSERT_EQ(out["entries"].size(), 2u);
  EXPECT_EQ(out["entries"][1]["index"], 49);
}

TEST_F(KxstatsTest, OptionsTheSegmentCannotTakeAreRefusedWithAMessage) {
  SetOption("StatsMaxObjects", 200);
  kxtest::RunResult r = Kx({"show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kxstats: StatsShmSize 2048 leaves no free area after a table of 200 objects (2412 "
            "header bytes)\n");
  SetOption("StatsMaxObjects", 50);
  SetOption("StatsShmSize", 70000);
  r = Kx({"record", dir_.File("s.sts"), "--count", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("do not fit a record"), std::string::npos) << r.err;
  SetOption("StatsShmSize", 2048);
}

TEST_F(KxstatsTest, RingWrappedManyTimesReadsBackInOrder) {
  StartCounter();
  const std::string file = dir_.File("wrapped.sts");
  // 300 snapshots of 2054 bytes through a ring of at most 20000: it wraps about thirty times.
  kxtest::RunResult r = Kx({"record", file, "--count", "300", "--interval", "0", "--max-size", "20000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LE(kxtest::ReadFile(file).size(), 20000u);
  std::vector<std::uint32_t> counters = Counters(file);
  ASSERT_GE(counters.size(), 8u);
  ExpectRising(counters);
  // Recording again continues the ring after what is there.
  r = Kx({"record", file, "--count", "3", "--interval", "0", "--max-size", "20000"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::uint32_t> more = Counters(file);
  ASSERT_EQ(more.size(), counters.size());
  ExpectRising(more);
  EXPECT_GT(more.back(), counters.back());

  kxtest::RunResult text = Kx({"file", file});
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.out.rfind("#1 at ", 0), 0u) << text.out;
  EXPECT_NE(text.out.find(" UTC ("), std::string::npos);
}

TEST_F(KxstatsTest, RecorderKilledAtManyPointsLeavesAFileThatReadsBackWhole) {
  StartCounter();
  const std::string file = dir_.File("killed.sts");
  std::mt19937 random(14);
  std::uint32_t last = 0;
  for (int kill = 0; kill < 40; ++kill) {
    kxtest::Child recorder(Kxstats(), {"record", file, "--interval", "0", "--max-size", "12000"});
    ASSERT_TRUE(recorder.Started());
    // Kill points spread over the recorder's writes: once the file has grown past a size drawn
    // for this kill, or, once the ring is full (the file changes without growing), once it has
    // been written again; however slowly the recorder starts.
    const std::uint64_t grown = 32 + random() % 12000;
    const std::string before = kxtest::ReadFile(file);
    auto ready = [&] {
      const std::string now = kxtest::ReadFile(file);
      return now.size() >= grown || (now != before && now.size() <= before.size());
    };
    for (int i = 0; i < 20000 && !ready(); ++i) usleep(1000);
    recorder.Signal(SIGKILL);
    EXPECT_EQ(recorder.Wait(), 128 + SIGKILL) << "the recorder ran until it was killed";
    std::vector<std::uint32_t> counters = Counters(file);
    ExpectRising(counters);
    if (!counters.empty()) {
      EXPECT_GE(counters.back(), last) << "kill " << kill;
      last = counters.back();
    }
  }
  EXPECT_GT(last, 0u) << "no kill came after a record was written";
}

// A file read while a recorder writes it, wrapping its ring many times, reads back every time:
// each record the reader gives is a whole snapshot. (Their order is the file's at each moment of
// the read: a record the recorder wrote over meanwhile may come before an older one.)
TEST_F(KxstatsTest, FileReadWhileARecorderWritesItReadsBackWhole) {
  StartCounter();
  const std::string file = dir_.File("live.sts");
  kxtest::Child recorder(Kxstats(), {"record", file, "--interval", "0", "--max-size", "12000"});
  ASSERT_TRUE(recorder.Started());
  for (int i = 0; i < 20000 && kxtest::ReadFile(file).size() < 12000 - 2 * 2054; ++i) usleep(1000);
  for (int read = 0; read < 30 && !::testing::Test::HasFailure(); ++read) {
    EXPECT_FALSE(Counters(file).empty()) << "read " << read;
  }
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Wait(), 0);
}

// --interval 0 records as fast as the disk allows but never spins: the recorder blocks between
// every two snapshots (each wait gives up the processor: a voluntary context switch).
TEST_F(KxstatsTest, IntervalZeroWaitsBetweenSnapshots) {
  const std::string file = dir_.File("fast.sts");
  constexpr int kSnapshots = 200;
  const std::string program = Kxstats();
  std::vector<std::string> argv_strings = {program, "record", file, "--count", std::to_string(kSnapshots),
                                           "--interval", "0"};
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(usage.ru_nvcsw, kSnapshots - 1);
  EXPECT_EQ(Counters(file).size(), static_cast<size_t>(kSnapshots));
}

TEST_F(KxstatsTest, CtrlCEndsARecorderWithStatusZeroAndWholeRecords) {
  const std::string file = dir_.File("interrupted.sts");
  kxtest::Child recorder(Kxstats(), {"record", file, "--interval", "3600"});
  // The first snapshot is taken at once; then the recorder waits.
  for (int i = 0; i < 20000 && kxtest::ReadFile(file).size() < 32 + 6 + 2048; ++i) usleep(1000);
  recorder.Signal(SIGINT);
  EXPECT_EQ(recorder.Wait(), 0);
  EXPECT_EQ(Counters(file).size(), 1u);
}

TEST_F(KxstatsTest, DamagedAndForeignFilesAreReportedAndLeftAlone) {
  auto le32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    StoreLE(reinterpret_cast<unsigned char*>(s.data()), v);
    return s;
  };
  const std::string damaged = dir_.File("damaged.sts");
  // One whole record of 12 bytes, then a length that runs past the end.
  std::string header = le32(32) + le32(0) + le32(58) + le32(0) + std::string(16, '\0');
  std::string record = le32(1797817022) + std::string("\x0c\x00", 2) + std::string(12, '\0');
  std::string bytes = header + record + le32(2) + std::string("\xff\x00", 2) + "abc";
  kxtest::WriteFile(damaged, bytes);
  kxtest::RunResult r = Kx({"file", damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find(':')), "#1 at 32");
  EXPECT_NE(r.err.find("stopped at offset 56"), std::string::npos) << r.err;
  r = Kx({"record", damaged, "--count", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kxtest::ReadFile(damaged), bytes);

  const std::string foreign = dir_.File("notes.txt");
  kxtest::WriteFile(foreign, "a file of someone's notes, not statistics\n");
  EXPECT_EQ(Kx({"record", foreign, "--count", "1"}).status, 1);
  EXPECT_EQ(kxtest::ReadFile(foreign), "a file of someone's notes, not statistics\n");

  const std::string empty = dir_.File("empty.sts");
  kxtest::WriteFile(empty, "");
  r = Kx({"file", empty});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // A header whose offsets lie inside the header or outside the file: the recorder refuses it;
  // the reader names the header's offsets, or where the file ends before its records.
  struct Foreign {
    const char* name;
    std::string bytes;
    std::string message;
  } foreigns[] = {
      {"zeros.sts", std::string(100, '\0'),
       "not a statistics file: the header at offset 0 gives a start offset of 0 and an end offset of 0, inside "
       "the 32-byte header"},
      {"wild.sts", le32(1069844968) + le32(0) + le32(40) + le32(0) + std::string(80, 'r'),
       "cut short: reading stopped at offset 1069844968: the file ends before the next whole record"},
  };
  for (const Foreign& f : foreigns) {
    const std::string path = dir_.File(f.name);
    kxtest::WriteFile(path, f.bytes);
    r = Kx({"file", path});
    EXPECT_EQ(r.status, 1) << f.name;
    EXPECT_EQ(r.err.rfind("kxstats: " + path + ": " + f.message, 0), 0u) << r.err;
    r = Kx({"record", path, "--count", "1"});
    EXPECT_EQ(r.status, 1) << f.name;
    EXPECT_NE(r.err.find("not a statistics file"), std::string::npos) << r.err;
    EXPECT_EQ(kxtest::ReadFile(path), f.bytes);
  }

  const std::string tiny = dir_.File("tiny");
  kxtest::WriteFile(tiny, "0123");
  r = Kx({"file", tiny});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxstats: " + tiny + ": not a statistics file: 4 bytes, shorter than its 32-byte header\n");
  r = Kx({"file", dir_.File("missing")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// A recorder run by root in a directory another user can write: links, special files and the
// other user's files are refused at once and left as they were; a new file is private, and a
// lock someone holds on the file does not stop the recorder.
TEST_F(KxstatsTest, RecorderRefusesLinksSpecialAndForeignFiles) {
  const std::string victim = dir_.File("victim.sts");
  ASSERT_EQ(Kx({"record", victim, "--count", "1"}).status, 0);
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string victimBytes = kxtest::ReadFile(victim);

  const std::string link = dir_.File("link.sts");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const std::string dangling = dir_.File("dangling.sts");
  ASSERT_EQ(symlink(dir_.File("nowhere.sts").c_str(), dangling.c_str()), 0);
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string reason;
  } cases[] = {
      {link, "is a symbolic link"}, {dangling, "is a symbolic link"}, {fifo, "not a regular file"}};
  for (const Case& c : cases) {
    kxtest::RunResult r = Kx({"record", c.file, "--count", "1", "--max-size", "6300"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, "kxstats: " + c.file + ": " + c.reason + "\n");
  }
  EXPECT_EQ(kxtest::ReadFile(victim), victimBytes);
  EXPECT_NE(access(dir_.File("nowhere.sts").c_str(), F_OK), 0);

  {
    const int held = open(victim.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    kxtest::RunResult r = Kx({"record", victim, "--count", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Kx({"file", victim});
    EXPECT_EQ(r.status, 0) << r.err;
    close(held);
  }

  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  kxtest::TestUser user("kxstatown");
  ASSERT_TRUE(user.Ok()) << user.Error();
  const std::string theirs = dir_.File("theirs.sts");
  kxtest::WriteFile(theirs, "");
  ASSERT_EQ(chown(theirs.c_str(), user.Uid(), user.Gid()), 0);
  kxtest::RunResult r = Kx({"record", theirs, "--count", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(theirs + ": owned by " + user.Name() + ", not by root"), std::string::npos) << r.err;
  EXPECT_EQ(kxtest::ReadFile(theirs), "");
}

// A second name of root's statistics file, planted in a directory another user owns (made by
// root here, as the host's sysctl may not let the user): root neither appends through it nor
// reads it out, and the file stays as it was.
TEST_F(KxstatsTest, APlantedSecondNameOfRootsFileIsNeitherRecordedIntoNorRead) {
  if (geteuid() != 0) GTEST_SKIP() << "a directory of another user needs root to make";
  kxtest::TestUser user("kxstatlink");
  ASSERT_TRUE(user.Ok()) << user.Error();
  chmod(dir_.Path().c_str(), 0755);
  const std::string victim = dir_.File("root.sts");
  ASSERT_EQ(Kx({"record", victim, "--count", "1"}).status, 0);
  const std::string victimBytes = kxtest::ReadFile(victim);
  const std::string theirs = dir_.File("theirs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  kxtest::GiveTo(user, theirs);
  const std::string planted = theirs + "/planted.sts";
  ASSERT_EQ(link(victim.c_str(), planted.c_str()), 0);
  const std::string changed = "a file with more than one name, in a directory that " + user.Name() +
                              " may write; not changed as root";
  kxtest::RunResult r = Kx({"record", planted, "--count", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxstats: " + planted + ": " + changed + "\n");
  r = Kx({"file", planted});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kxstats: " + planted + ": ", 0), 0u) << r.err;
  EXPECT_EQ(kxtest::ReadFile(victim), victimBytes);
  r = Kx({"file", victim});  // by root's own directory
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(KxstatsTest, BadArgumentsAreRefused) {
  // Usage errors are status 2, one line ending "(see kxstats --help)"; a size the segment does
  // not fit is a failure, status 1.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 2, "missing command"},
      {{"graph"}, 2, "unknown command 'graph'"},
      {{"show", "--yaml"}, 2, "unknown option --yaml for show"},
      {{"record"}, 2, "record needs FILE"},
      {{"record", "f", "--count", "0"}, 2, "invalid value for --count"},
      {{"record", "f", "--interval", "-1"}, 2, "invalid value for --interval"},
      {{"record", "f", "--interval=nan"}, 2, "invalid value for --interval"},
      {{"record", "f", "--max-size", "4294967296"}, 2, "invalid value for --max-size"},
      {{"record", "f", "--max-size", "100", "--count", "1"}, 1, "a size limit of 100 bytes is too small for snapshots of 2048"},
      {{"record", "f", "--count"}, 2, "option --count needs a value"},
      {{"file"}, 2, "file needs FILE"},
      {{"file", "a", "b"}, 2, "file takes FILE"},
  };
  for (const Case& c : cases) {
    kxtest::RunResult r = Kx(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.err.rfind("kxstats: " + c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  kxtest::RunResult help = Kx({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: kxstats show", 0), 0u);
}

}  // namespace
