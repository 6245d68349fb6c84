// kxlog -f --journal against a journal of the test's own: in a private mount namespace a tmpfs
// covers /run/systemd and the test binds a datagram socket at the journal's socket path, then
// reads what arrives there in the journal's native format. Also the unit files, checked with
// systemd-analyze where it is installed.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "log/logging_interface.h"
#include "tests/log/logging_fixture.h"
#include "tests/log/spawn.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kJournalDir[] = "/run/systemd/journal";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
// A bound on waiting for a datagram: reaching it fails the test, it decides nothing else.
constexpr int kArrivalBoundMs = 60000;

using Entry = std::map<std::string, std::string>;

// One datagram of the native protocol: "NAME=value\n", or "NAME\n", a little-endian 64-bit
// length, the value's bytes and "\n" for values that hold a line feed.
bool ParseEntry(const std::string& d, Entry* entry) {
  size_t pos = 0;
  while (pos < d.size()) {
    size_t eq = d.find('=', pos), nl = d.find('\n', pos);
    if (nl == std::string::npos) return false;
    if (eq != std::string::npos && eq < nl) {
      (*entry)[d.substr(pos, eq - pos)] = d.substr(eq + 1, nl - eq - 1);
      pos = nl + 1;
      continue;
    }
    if (nl + 9 > d.size()) return false;
    std::uint64_t length = 0;
    std::memcpy(&length, d.data() + nl + 1, sizeof length);
    if (nl + 9 + length + 1 > d.size()) return false;
    (*entry)[d.substr(pos, nl - pos)] = d.substr(nl + 9, length);
    pos = nl + 9 + length + 1;
  }
  return true;
}

// The journal's socket, bound by the test.
class FakeJournal {
 public:
  bool Bind() {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kJournalSocket, sizeof address.sun_path - 1);
    unlink(kJournalSocket);
    return bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(kJournalSocket);
  }
  ~FakeJournal() { Close(); }

  // The next entry; false when none came within the bound or it did not parse.
  bool Next(Entry* entry) {
    entry->clear();
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, kArrivalBoundMs) != 1) return false;
    std::string datagram(1 << 16, '\0');
    ssize_t n = recv(fd_, datagram.data(), datagram.size(), 0);
    if (n <= 0) return false;
    datagram.resize(static_cast<size_t>(n));
    return ParseEntry(datagram, entry);
  }
  // True when nothing more is waiting right now.
  bool Empty() {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
};

std::string Kxlog() { return kxtest::ProgramPath("kxlog"); }

// The ring is held by the test (as in the other kxlog tests), so messages written before the
// follower starts are there for it.
class KxlogJournalTest : public LoggingTest {
 protected:
  void SetUp() override {
    // A position another test left names another ring; none is needed here.
    unlink(PositionFile().c_str());
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace for the journal's socket needs root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // In a chroot "/" is no mount point. The tmpfs below stays in this namespace only when no
      // mount here passes mounts on to another namespace.
      ASSERT_EQ(errno, EINVAL) << std::strerror(errno);
      if (kxtest::ReadFile("/proc/self/mountinfo").find(" shared:") != std::string::npos) {
        GTEST_SKIP() << "/ is no mount point (a chroot) and a mount here is shared: a tmpfs on /run/systemd would "
                        "show in another namespace";
      }
    }
    if (mkdir("/run/systemd", 0755) != 0) {
      ASSERT_EQ(errno, EEXIST) << std::strerror(errno);
    }
    ASSERT_EQ(mount("kxtest-journal", "/run/systemd", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;
    ASSERT_EQ(mkdir(kJournalDir, 0755), 0) << std::strerror(errno);
    ASSERT_TRUE(CLoggingInterface::Make(kLogNoEvent)->IsValid());
  }
  void TearDown() override {
    journal_.Close();
    if (mounted_) umount2("/run/systemd", MNT_DETACH);
    LoggingTest::TearDown();
  }

  void Write(const std::vector<std::string>& args) {
    std::vector<std::string> all{"write"};
    all.insert(all.end(), args.begin(), args.end());
    kxtest::RunResult r = kxtest::Run(Kxlog(), all);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Writes `count` messages "TAG N", N from 1, with one kxlog write.
  void WriteLines(const std::string& tag, int count) {
    std::string input;
    for (int i = 1; i <= count; ++i) input += tag + " " + std::to_string(i) + "\n";
    kxtest::RunResult r = kxtest::Run(Kxlog(), {"write"}, {}, input);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // kxlog -f --journal and `options`, with its standard error on the pipe the test reads.
  std::unique_ptr<kxtest::Child> Follower(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"-c", "exec \"$0\" -f --journal \"$@\" 2>&1", Kxlog()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<kxtest::Child>("/bin/sh", args);
  }
  // The output of `child`, a forwarder that should be refused, once it has ended, and its status:
  // one that starts forwarding all the same is ended, and its output holds the start line.
  static std::string RunToEnd(kxtest::Child* child, int* status) {
    std::string all, line;
    while (child->ReadLine(&line)) {
      all += line + "\n";
      if (line.rfind("kxlog: forwarding ", 0) == 0) child->Signal(SIGTERM);
    }
    *status = child->Wait();
    return all;
  }
  // Ends the test's ring (nobody else holds it) and makes a new one, whose ids start again at 1.
  void NewRing() {
    LoggingTest::TearDown();
    ASSERT_TRUE(CLoggingInterface::Make(kLogNoEvent)->IsValid());
  }
  static std::string PositionFile() { return kxtest::PrefixRoot() + "/journal-position"; }

  FakeJournal journal_;
  bool mounted_ = false;
};

TEST_F(KxlogJournalTest, EveryMessageArrivesOnceInOrderWithItsFields) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  Write({"--level", "2", "before", "the", "follower"});
  // A text in the form of a debug message is still a level-3 message: nothing is taken from it.
  Write({"4242:looks like a debug message"});
  auto follower = Follower();
  std::string line;
  ASSERT_TRUE(follower->ReadLine(&line));
  EXPECT_EQ(line, "kxlog: forwarding 2 messages of the log ring to the journal from #1, then following");

  // Three writers at once, each a message of every level and one that begins like a debug one.
  std::vector<std::unique_ptr<kxtest::Child>> writers;
  for (int w = 0; w < 3; ++w) {
    const std::string name = "w" + std::to_string(w);
    writers.push_back(std::make_unique<kxtest::Child>(
        "/bin/sh", std::vector<std::string>{
                       "-c", "for l in 1 2 3; do \"$0\" write --level $l --code 7 \"$1 level $l\" || exit 1; done; "
                             "exec \"$0\" write \"99:$1 level 3\"",
                       Kxlog(), name}));
  }
  for (auto& w : writers) ASSERT_EQ(w->Wait(), 0);

  std::set<std::string> texts;
  for (int id = 1; id <= 2 + 3 * 4; ++id) {
    Entry e;
    ASSERT_TRUE(journal_.Next(&e)) << "entry for #" << id << " did not arrive";
    EXPECT_EQ(e["KESTRIX_ID"], std::to_string(id));
    EXPECT_EQ(e["SYSLOG_IDENTIFIER"], "kestrix");
    EXPECT_EQ(e.count("CODE_FILE"), 0u) << "the forwarder's own source line is no field of a message";
    EXPECT_EQ(e.count("KESTRIX_THREAD"), 0u) << "no thread id is taken from a text";
    EXPECT_EQ(e["KESTRIX_PREFIX"], kxtest::PrefixRoot());
    EXPECT_EQ(e["KESTRIX_TIME"].size(), std::string("2026-12-21 05:37:43.123456").size()) << e["KESTRIX_TIME"];
    const std::string& text = e["MESSAGE"];
    EXPECT_TRUE(texts.insert(text).second) << "twice: " << text;
    // Level 1 is crit (2), 2 err (3), 3 info (6), whatever the text says.
    const std::map<std::string, char> written_before = {{"before the follower", '2'},
                                                         {"4242:looks like a debug message", '3'}};
    const char level = written_before.count(text) ? written_before.at(text) : text.back();
    const std::map<char, std::string> priority = {{'1', "2"}, {'2', "3"}, {'3', "6"}};
    ASSERT_TRUE(priority.count(level)) << text;
    EXPECT_EQ(e["PRIORITY"], priority.at(level)) << text;
    if (text.find(" level ") != std::string::npos && text.find(':') == std::string::npos) {
      EXPECT_EQ(e["KESTRIX_LEVEL"], std::string(1, level));
      EXPECT_EQ(e["KESTRIX_CODE"], "7");
    }
  }

  // Stopped while messages are written, the follower forwards them all once it goes on.
  follower->Signal(SIGSTOP);
  ASSERT_EQ(follower->StopOrEnd(), "stopped by signal " + std::to_string(SIGSTOP));
  for (int i = 0; i < 30; ++i) Write({"while stopped " + std::to_string(i)});
  follower->Signal(SIGCONT);
  for (int i = 0; i < 30; ++i) {
    Entry e;
    ASSERT_TRUE(journal_.Next(&e)) << "message " << i << " written while stopped did not arrive";
    EXPECT_EQ(e["MESSAGE"], "while stopped " + std::to_string(i));
    EXPECT_EQ(e["KESTRIX_ID"], std::to_string(15 + i));
  }
  follower->Signal(SIGTERM);
  EXPECT_EQ(follower->Wait(), 0);
  EXPECT_TRUE(journal_.Empty());
}

TEST_F(KxlogJournalTest, NoJournalAtStartIsOneLineAndStatusOne) {
  kxtest::RunResult r = kxtest::Run(Kxlog(), {"-f", "--journal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("kxlog: the journal is not there: ") + kJournalSocket +
                       ": No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(KxlogJournalTest, AJournalThatGoesAwayIsSaidOnceAndGetsTheMessagesWhenBack) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  auto follower = Follower();
  std::string line;
  ASSERT_TRUE(follower->ReadLine(&line));
  EXPECT_EQ(line, "kxlog: forwarding 0 messages of the log ring to the journal from #1, then following");
  Write({"first"});
  Entry e;
  ASSERT_TRUE(journal_.Next(&e));
  EXPECT_EQ(e["MESSAGE"], "first");

  journal_.Close();
  Write({"second"});
  ASSERT_TRUE(follower->ReadLine(&line));
  EXPECT_EQ(line.rfind("kxlog: the journal does not take messages (", 0), 0u) << line;
  Write({"third"});
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  Write({"fourth"});
  for (const char* text : {"second", "third", "fourth"}) {
    ASSERT_TRUE(journal_.Next(&e)) << text << " did not arrive";
    EXPECT_EQ(e["MESSAGE"], text);
  }
  ASSERT_TRUE(follower->ReadLine(&line));
  EXPECT_EQ(line.rfind("kxlog: the journal takes messages again; forwarding from #", 0), 0u) << line;
  follower->Signal(SIGINT);
  // Nothing else was said: one line when it went, one when it came back.
  EXPECT_EQ(follower->ReadAll(), "");
  EXPECT_EQ(follower->Wait(), 0);
}

// A run "N messages (#a-#b)" or "1 message (#a)" in a line of the forwarder; count 0 when the
// line has none.
struct ToldRun {
  int count = 0, first = 0, last = 0;
};
ToldRun RunIn(const std::string& line) {
  ToldRun run;
  int n = std::sscanf(line.c_str(), "kxlog: %d messages (#%d-#%d)", &run.count, &run.first, &run.last);
  if (n == 3) return run;
  if (std::sscanf(line.c_str(), "kxlog: 1 message (#%d)", &run.first) == 1) return {1, run.first, run.first};
  const size_t at = line.find("dropped meanwhile: ");
  if (at != std::string::npos) return RunIn("kxlog: " + line.substr(at + std::strlen("dropped meanwhile: ")));
  return {};
}

TEST_F(KxlogJournalTest, TheStartLineCountsWhatTheOptionsKeep) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  struct Case {
    std::vector<std::string> options;
    std::string line;
    std::vector<int> ids;  // of the ring's messages, then of one written while it follows
  };
  const Case cases[] = {
      {{}, "forwarding 4 messages of the log ring to the journal from #1", {1, 2, 3, 4, 0}},
      {{"-p", "err"}, "forwarding 2 messages of the log ring to the journal from #1", {1, 3}},
      {{"-n", "1"}, "forwarding 1 message of the log ring to the journal from #4", {4, 0}},
      {{"-p", "err", "-n", "1"}, "forwarding 1 message of the log ring to the journal from #3", {3}},
      {{"--since", "now"}, "forwarding 0 messages of the log ring to the journal from #5", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case has a ring of its own: crit a, info b, err c, info d.
    NewRing();
    Write({"-p", "crit", "a"});
    Write({"b"});
    Write({"-p", "err", "c"});
    Write({"d"});
    auto follower = Follower(c.options);
    std::string line;
    ASSERT_TRUE(follower->ReadLine(&line));
    EXPECT_EQ(line, "kxlog: " + c.line + ", then following");
    // One info message written now, which only the cases without -p get.
    kxtest::RunResult w = kxtest::Run(Kxlog(), {"write", "new"});
    ASSERT_EQ(w.status, 0) << w.err;
    for (int id : c.ids) {
      Entry e;
      ASSERT_TRUE(journal_.Next(&e));
      if (id == 0) {
        EXPECT_EQ(e["MESSAGE"], "new");
      } else {
        EXPECT_EQ(e["KESTRIX_ID"], std::to_string(id));
      }
    }
    follower->Signal(SIGTERM);
    EXPECT_EQ(follower->Wait(), 0);
    EXPECT_TRUE(journal_.Empty());
  }
}

TEST_F(KxlogJournalTest, ARestartGoesOnAfterTheLastMessageSentAndANewRingIsSentWhole) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  const std::string start = "kxlog: forwarding ";
  // Each run: messages written before it, its start line, the ids it sends.
  struct Run {
    int written_before;
    std::string line;
    int first_id, last_id;
  };
  const Run runs[] = {
      {2, "2 messages of the log ring to the journal from #1, then following", 1, 2},
      {3, "3 messages of the log ring to the journal from #3, then following (those up to #2 were forwarded before)", 3, 5},
      {0, "0 messages of the log ring to the journal from #6, then following (those up to #5 were forwarded before)", 0, -1},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.line);
    if (run.written_before > 0) WriteLines("m", run.written_before);
    auto follower = Follower();
    std::string line;
    ASSERT_TRUE(follower->ReadLine(&line));
    EXPECT_EQ(line, start + run.line);
    for (int id = run.first_id; id <= run.last_id; ++id) {
      Entry e;
      ASSERT_TRUE(journal_.Next(&e)) << "#" << id;
      EXPECT_EQ(e["KESTRIX_ID"], std::to_string(id));
    }
    follower->Signal(SIGTERM);
    EXPECT_EQ(follower->Wait(), 0);
    EXPECT_EQ(follower->ReadAll(), "");
    EXPECT_TRUE(journal_.Empty()) << "sent twice";
  }
  const std::string kept = kxtest::ReadFile(PositionFile());
  EXPECT_EQ(kept.substr(kept.size() - 12), " 0000000005\n") << kept;
  struct stat st;
  ASSERT_EQ(lstat(PositionFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Messages the ring overwrote while no forwarder ran are told after the start line.
  WriteLines("wrap", kLogBufSlots + 50);
  {
    auto follower = Follower();
    std::string line;
    ASSERT_TRUE(follower->ReadLine(&line));
    EXPECT_EQ(line, start + "250 messages of the log ring to the journal from #56, then following (those up to #5 "
                            "were forwarded before)");
    ASSERT_TRUE(follower->ReadLine(&line));
    EXPECT_EQ(line, "kxlog: 50 messages (#6-#55) were overwritten in the ring before they were read");
    for (int id = 56; id <= 5 + kLogBufSlots + 50; ++id) {
      Entry e;
      ASSERT_TRUE(journal_.Next(&e)) << "#" << id;
      ASSERT_EQ(e["KESTRIX_ID"], std::to_string(id));
    }
    follower->Signal(SIGTERM);
    EXPECT_EQ(follower->Wait(), 0);
  }

  // A new ring, ids from 1 again: the position of the old one is none of its own.
  NewRing();
  Write({"in the new ring"});
  auto follower = Follower();
  std::string line;
  ASSERT_TRUE(follower->ReadLine(&line));
  EXPECT_EQ(line, start + "1 message of the log ring to the journal from #1, then following");
  Entry e;
  ASSERT_TRUE(journal_.Next(&e));
  EXPECT_EQ(e["MESSAGE"], "in the new ring");
  follower->Signal(SIGTERM);
  EXPECT_EQ(follower->Wait(), 0);
}

TEST_F(KxlogJournalTest, AJournalThatDoesNotReadNeitherHoldsTheFollowerNorTheStop) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  auto follower = Follower();
  std::string line;
  ASSERT_TRUE(follower->ReadLine(&line));
  EXPECT_EQ(line, "kxlog: forwarding 0 messages of the log ring to the journal from #1, then following");

  // The test reads nothing now: the socket's queue fills and a send waits in the kernel. The
  // follower reads on into the backlog until that overflows, which it says.
  int written = 0;
  std::vector<ToldRun> overwritten;
  bool said = false;
  for (int chunk = 0; chunk < 40 && !said; ++chunk) {
    WriteLines("stalled", 50);
    written += 50;
    while (!said && follower->Readable(0) && follower->ReadLine(&line)) {
      if (line.find("were overwritten in the ring") != std::string::npos) {
        overwritten.push_back(RunIn(line));
      } else {
        EXPECT_EQ(line, "kxlog: the journal does not read what it is sent; following on, the newest 250 messages "
                        "are kept back until it does");
        said = true;
      }
    }
  }
  ASSERT_TRUE(said) << "no overflow after " << written << " messages";

  // systemd's stop: SIGTERM ends it although a send is waiting, and it says what it did not send.
  follower->Signal(SIGTERM);
  EXPECT_EQ(follower->Wait(), 0);
  ToldRun dropped, unsent;
  while (follower->ReadLine(&line)) {
    if (line.find("were dropped while the journal did not take them") != std::string::npos) {
      dropped = RunIn(line);
    } else if (line.find("not forwarded to the journal; the next kxlog -f --journal sends those the ring still holds") !=
               std::string::npos) {
      unsent = RunIn(line);
    } else if (line.find("were overwritten in the ring") != std::string::npos) {
      overwritten.push_back(RunIn(line));
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_GT(dropped.count, 0);
  EXPECT_EQ(unsent.count, kLogBufSlots) << "the full backlog";
  // Every message the follower read (the newest waits last in the backlog; it may not have read
  // the last ones written when it was stopped) is accounted for once: arrived, dropped, not
  // sent, or overwritten unread.
  std::vector<int> arrived;
  while (!journal_.Empty()) {
    Entry e;
    ASSERT_TRUE(journal_.Next(&e));
    arrived.push_back(std::stoi(e["KESTRIX_ID"]));
  }
  ASSERT_FALSE(arrived.empty());
  for (size_t i = 0; i < arrived.size(); ++i) EXPECT_EQ(arrived[i], static_cast<int>(i) + 1) << "in order, once";
  int total = static_cast<int>(arrived.size()) + dropped.count + unsent.count;
  for (const ToldRun& run : overwritten) total += run.count;
  EXPECT_EQ(total, unsent.last);
  EXPECT_LE(unsent.last, written);

  // The next forwarder goes on after the last message that arrived, with what the ring holds.
  const int last_sent = arrived.back();
  const int from = std::max(last_sent + 1, written - kLogBufSlots + 1);
  auto again = Follower();
  ASSERT_TRUE(again->ReadLine(&line));
  EXPECT_EQ(line, "kxlog: forwarding " + std::to_string(written - from + 1) +
                      " messages of the log ring to the journal from #" + std::to_string(from) +
                      ", then following (those up to #" + std::to_string(last_sent) + " were forwarded before)");
  for (int id = from; id <= written; ++id) {
    Entry e;
    ASSERT_TRUE(journal_.Next(&e)) << "#" << id;
    ASSERT_EQ(e["KESTRIX_ID"], std::to_string(id));
  }
  again->Signal(SIGINT);
  EXPECT_EQ(again->Wait(), 0);
}

// Two real forwarders of one ring: the second is refused while the first runs, also after the
// position file is removed, and the first still sends each message once.
TEST_F(KxlogJournalTest, OneForwarderPerRingAlsoWhenThePositionIsRemoved) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  auto first = Follower();
  std::string line;
  ASSERT_TRUE(first->ReadLine(&line));
  const std::string refused = "kxlog: another kxlog -f --journal (pid " + std::to_string(first->Pid()) +
                              ") forwards this ring\n";
  int status = 0;
  EXPECT_EQ(RunToEnd(Follower().get(), &status), refused);
  EXPECT_EQ(status, 1);

  Write({"before the removal"});
  Entry e;
  ASSERT_TRUE(journal_.Next(&e));
  EXPECT_EQ(e["MESSAGE"], "before the removal");
  ASSERT_EQ(unlink(PositionFile().c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(RunToEnd(Follower().get(), &status), refused);
  EXPECT_EQ(status, 1);
  Write({"after the removal"});
  ASSERT_TRUE(journal_.Next(&e));
  EXPECT_EQ(e["MESSAGE"], "after the removal");
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_TRUE(journal_.Empty()) << "sent twice";

  // Once the first has ended, the ring is free for the next.
  auto next = Follower();
  ASSERT_TRUE(next->ReadLine(&line));
  EXPECT_EQ(line.rfind("kxlog: forwarding 2 messages", 0), 0u) << line;
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(), 0);
}

// Whatever else is at the position's name is taken away and the file made again, the
// forwarder's own; what a link or a second name points to stays as it was. The line of an
// earlier kxlog's file (made with the prefix's mode) is kept.
TEST_F(KxlogJournalTest, WhatIsNotTheForwardersOwnAtThePositionIsReplaced) {
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);
  Write({"the one message"});
  kxtest::TempDir elsewhere;
  const std::string target = elsewhere.File("target");
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string fault;
    bool kept;  // the start line goes on after the message the old file names
  };
  const std::vector<Case> cases = {
      {"a file made with the prefix's group mode", [&] { ASSERT_EQ(chmod(PositionFile().c_str(), 0660), 0); },
       "others may open it (mode 0660)", true},
      {"a symbolic link",
       [&] {
         unlink(PositionFile().c_str());
         ASSERT_EQ(symlink(target.c_str(), PositionFile().c_str()), 0) << std::strerror(errno);
       },
       "it is a symbolic link", false},
      {"another user's file",
       [&] { ASSERT_EQ(chown(PositionFile().c_str(), 12345, static_cast<gid_t>(-1)), 0) << std::strerror(errno); },
       "it is owned by uid 12345", false},
      {"an empty directory",
       [&] {
         unlink(PositionFile().c_str());
         ASSERT_EQ(mkdir(PositionFile().c_str(), 0700), 0) << std::strerror(errno);
       },
       "it is a directory", false},
      {"a second name of another file",
       [&] {
         unlink(PositionFile().c_str());
         ASSERT_EQ(link(target.c_str(), PositionFile().c_str()), 0) << std::strerror(errno);
       },
       "it has another name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A forwarder's run leaves a position naming the one message.
    {
      auto follower = Follower();
      std::string line;
      ASSERT_TRUE(follower->ReadLine(&line));
      Entry e;
      if (line.find("1 message ") != std::string::npos) { ASSERT_TRUE(journal_.Next(&e)); }
      follower->Signal(SIGTERM);
      ASSERT_EQ(follower->Wait(), 0);
    }
    kxtest::WriteFile(target, "keep\n");
    c.plant();
    auto follower = Follower();
    std::string line;
    ASSERT_TRUE(follower->ReadLine(&line));
    EXPECT_EQ(line, "kxlog: replacing " + PositionFile() + ": " + c.fault);
    ASSERT_TRUE(follower->ReadLine(&line));
    EXPECT_EQ(line.find("(those up to #1 were forwarded before)") != std::string::npos, c.kept) << line;
    Entry e;
    if (!c.kept) {
      ASSERT_TRUE(journal_.Next(&e));
      EXPECT_EQ(e["MESSAGE"], "the one message");
    }
    follower->Signal(SIGTERM);
    EXPECT_EQ(follower->Wait(), 0);
    EXPECT_TRUE(journal_.Empty());
    EXPECT_EQ(kxtest::ReadFile(target), "keep\n");
    struct stat st;
    ASSERT_EQ(lstat(PositionFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// In a group-shared prefix a member may write the ring, and so take the lock a forwarder claims
// it by, but that stops no forwarder: root's goes on without it and forwards the member's
// messages. The position, the lock that then keeps forwarders to one, is the owner's alone.
TEST_F(KxlogJournalTest, AnotherUsersLockStopsNoForwarder) {
  kxtest::TestUser owner("jowner");
  kxtest::TestUser member("jmember");
  ASSERT_TRUE(owner.Ok()) << owner.Error();
  ASSERT_TRUE(member.Ok()) << member.Error();
  kxtest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string prefix = dir.File("shared");
  ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
  ASSERT_EQ(chown(prefix.c_str(), owner.Uid(), owner.Gid()), 0);
  ASSERT_EQ(chmod(prefix.c_str(), 02770), 0);
  const std::string position = prefix + "/journal-position";
  const std::vector<std::string> env = {"KESTRIX_PREFIX=" + prefix};
  // `program` as the member: its own user, the owner's group.
  const auto as_member = [&](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--reuid=" + std::to_string(member.Uid()), "--regid=" + std::to_string(owner.Gid()),
                                     "--clear-groups", "--", "/usr/bin/env", env[0], program};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  };
  ASSERT_EQ(kxtest::RunAs(owner, Kxlog(), {"write", "made"}, env).status, 0);
  ASSERT_TRUE(journal_.Bind()) << std::strerror(errno);

  kxtest::Child lock("/usr/bin/setpriv", as_member(kxtest::ProgramPath("ring_lock_child"), {}));
  std::string line;
  ASSERT_TRUE(lock.ReadLine(&line));
  ASSERT_EQ(line, "locked");
  kxtest::Child forwarder("/bin/sh", {"-c", "exec env \"$1\" \"$0\" -f --journal 2>&1", Kxlog(), env[0]});
  const std::string note = "kxlog: pid " + std::to_string(lock.Pid()) + " of " + member.Name() + " (uid " +
                           std::to_string(member.Uid()) +
                           ") holds the log ring's forwarding lock; it forwards nothing, so this forwarder goes on "
                           "without it";
  ASSERT_TRUE(forwarder.ReadLine(&line));
  EXPECT_EQ(line, note);
  ASSERT_TRUE(forwarder.ReadLine(&line));
  EXPECT_EQ(line.rfind("kxlog: forwarding 0 messages", 0), 0u) << line;

  kxtest::RunResult r = kxtest::Run("/usr/bin/setpriv", as_member(Kxlog(), {"write", "from a member"}));
  ASSERT_EQ(r.status, 0) << r.err;
  Entry e;
  ASSERT_TRUE(journal_.Next(&e));
  EXPECT_EQ(e["MESSAGE"], "from a member");
  EXPECT_EQ(e["KESTRIX_PREFIX"], prefix);

  // The member can neither lock the position nor forward; a second forwarder of root's is
  // still refused.
  struct stat st;
  ASSERT_EQ(stat(position.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner.Uid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  r = kxtest::Run("/usr/bin/setpriv", as_member("/usr/bin/flock", {"-n", position, "true"}));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  r = kxtest::Run("/usr/bin/setpriv", as_member(Kxlog(), {"-f", "--journal"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kxlog: only the prefix's owner " + owner.Name() + " (uid " + std::to_string(owner.Uid()) +
                       ") or root forwards its log ring to the journal\n");
  kxtest::Child second("/bin/sh", {"-c", "exec env \"$1\" \"$0\" -f --journal 2>&1", Kxlog(), env[0]});
  int status = 0;
  EXPECT_EQ(RunToEnd(&second, &status),
            note + "\nkxlog: another kxlog -f --journal forwards this ring (it holds " + position + ")\n");
  EXPECT_EQ(status, 1);

  forwarder.Signal(SIGTERM);
  EXPECT_EQ(forwarder.Wait(), 0);
  EXPECT_TRUE(journal_.Empty());
  lock.Signal(SIGKILL);
  lock.Wait();
}

TEST(KxlogUnitsTest, UnitFilesVerify) {
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed: the unit files are not checked";
  kxtest::TempDir dir;
  for (const char* scope : {"system", "user"}) {
    std::ifstream in(std::string(KX_BINARY_DIR) + "/systemd/" + scope + "/kestrix-log.service");
    ASSERT_TRUE(in) << scope;
    std::stringstream text;
    text << in.rdbuf();
    // The installed path of kxlog is not there yet: verify against the built one.
    std::string unit = text.str();
    const std::string exec = "ExecStart=";
    size_t at = unit.find(exec);
    ASSERT_NE(at, std::string::npos);
    size_t end = unit.find(" -f --journal", at);
    ASSERT_NE(end, std::string::npos);
    unit.replace(at + exec.size(), end - at - exec.size(), Kxlog());
    const std::string path = dir.Path() + "/" + scope;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    std::ofstream(path + "/kestrix-log.service") << unit;
    std::vector<std::string> args;
    if (std::string(scope) == "user") args.push_back("--user");
    args.insert(args.end(), {"verify", "--man=no", path + "/kestrix-log.service"});
    kxtest::RunResult r = kxtest::Run("/usr/bin/systemd-analyze", args, {"XDG_RUNTIME_DIR=" + dir.Path()});
    EXPECT_EQ(r.status, 0) << scope << ": " << r.out << r.err;
    EXPECT_EQ(r.err, "") << scope;
    if (std::string(scope) == "system") {
      // The system unit's sandbox keeps systemd's exposure score at 4.0 or below ("OK").
      r = kxtest::Run("/usr/bin/systemd-analyze",
                      {"security", "--offline=yes", "--threshold=40", path + "/kestrix-log.service"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

}  // namespace
