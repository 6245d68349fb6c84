// kxlog: prints and follows the shared log ring, and writes messages into it.
//
//   kxlog [-f] [-n N] [--since TIME] [-p PRIORITY] [--json]   print the ring oldest first
//                                     (-f: then follow until Ctrl+C)
//   kxlog write [-p PRIORITY] [--code C] [TEXT...]           write one message, or one per
//                                                             line of standard input
//
// The reading side is one loop (ReadRing) that hands every message the filters keep to a list
// of outputs (MessageOutput): standard output as text lines or JSON, or, for kxlog -f --journal,
// the systemd journal (tools/kxlog/journal_forward.h). The options are the table in Table().
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/logging_buffer.h"
#include "log/logging_interface.h"
#include "log/logging_shm.h"
#include "log/shm_manager.h"
#include "platform/kernel/file_mapping.h"
#include "platform/kernel/handle_table.h"
#include "platform/prefix.h"
#include "tools/kxlog/journal_forward.h"
#include "tools/kxlog/journal_position.h"
#include "tools/kxlog/log_filter.h"
#include "tools/kxlog/log_format.h"
#include "tools/kxlog/ring_claim.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "tools/tool_main.h"
#include "tools/tool_options.h"
#include "tools/tool_output.h"

namespace {

constexpr int kDefaultWriteLevel = 3;

const ToolTable& Table();

int Fail(const std::string& message) {
  std::fprintf(stderr, "kxlog: %s\n", message.c_str());
  return 1;
}

int UsageError(const std::string& message) { return ToolUsageError(Table(), message); }

bool ParseInt(const std::string& text, long min, long max, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

// The level that --level N or -p PRIORITY gives (a usage error when both are given or either
// is not one), else `fallback`. False after telling the usage error, *status its exit status.
bool LevelOf(const ToolArguments& args, int fallback, int* level, int* status) {
  *level = fallback;
  const std::optional<std::string> number = args.Value("level");
  const std::optional<std::string> priority = args.Value("priority");
  if (number && priority) {
    *status = UsageError("give --level or --priority, not both");
    return false;
  }
  if (number && !ParseInt(*number, kxlog::kMostSerious, kxlog::kLeastSerious, level)) {
    *status = UsageError("invalid value for --level: '" + *number + "' (expected 1 to 3)");
    return false;
  }
  if (priority) {
    const std::optional<int> named = kxlog::ParsePriority(*priority);
    if (!named) {
      *status = UsageError("invalid priority '" + *priority + "' (crit, err, info, or 1 to 3)");
      return false;
    }
    *level = *named;
  }
  return true;
}

bool PrefixReady() {
  std::string error;
  if (Prefix::Get(&error) != nullptr) return true;
  Fail(error);
  return false;
}

// A handle closed when it goes.
struct HeldHandle {
  HANDLE handle;
  explicit HeldHandle(HANDLE h) : handle(h) {}
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  ~HeldHandle() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

// Releases the interface and the ring's segment when the program ends.
struct LoggingSession {
  CLoggingInterface* log;
  explicit LoggingSession(int flags) : log(CLoggingInterface::Make(flags)) {}
  ~LoggingSession() {
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
  }
};

// The messages to write: the operands joined by spaces, or each line of standard input.
std::vector<std::string> MessagesToWrite(const ToolArguments& args) {
  std::vector<std::string> texts;
  if (!args.Operands().empty()) {
    std::string text;
    for (const std::string& word : args.Operands()) text += (text.empty() ? "" : " ") + word;
    texts.push_back(text);
    return texts;
  }
  for (std::string line; std::getline(std::cin, line);) texts.push_back(line);
  return texts;
}

int Write(const ToolArguments& args) {
  int level = kDefaultWriteLevel, code = 0, status = 0;
  if (!LevelOf(args, kDefaultWriteLevel, &level, &status)) return status;
  if (const std::optional<std::string> text = args.Value("code"); text && !ParseInt(*text, INT_MIN, INT_MAX, &code)) {
    return UsageError("invalid value for --code: '" + *text + "' (expected a 32-bit number)");
  }
  if (!PrefixReady()) return 1;
  // The ring lives only while some process holds it; when none does, the message written here
  // goes with this process, and the writer is told so.
  const HeldHandle held(OpenFileMappingA(FILE_MAP_READ, FALSE, kLoggingShmName));
  LoggingSession session(0);
  if (!session.log->IsValid()) return Fail("cannot attach the log ring KestrixLoggingBuffer");
  const std::vector<std::string> texts = MessagesToWrite(args);
  if (std::cin.bad()) return Fail(std::string("cannot read standard input: ") + std::strerror(errno));
  for (const std::string& text : texts) {
    session.log->WriteMessage(code, level, text.c_str());
    if (CLoggingInterface::LastRingWrite() < 0) return Fail("the message was not written into the log ring");
  }
  // The write itself worked, so the status stays 0; the note is for the person who expects
  // to read the message back.
  if (held.handle == nullptr && !texts.empty()) {
    Fail("warning: the message was not kept: no process holds the log ring, and the ring lives only "
         "while one does; keep one with the service kestrix-log ('systemctl enable --now kestrix-log' "
         "for the system prefix, 'systemctl --user enable --now kestrix-log' for your own), or with "
         "'kxlog -f' in another terminal");
  }
  return 0;
}

// Where the messages a reader keeps go. Put returns false when the output failed; the reader
// then stops with the reason Failure() gives.
class MessageOutput {
 public:
  virtual ~MessageOutput() = default;
  // Called once, before anything is put, when the reader knows what it puts of the messages
  // that were in the ring when it started: `count` of them, from id `first` (with none, the
  // id it follows from).
  virtual bool Begin(std::size_t /*count*/, std::int32_t /*first*/) { return true; }
  virtual bool Put(const LogBufMsg& msg) = 0;
  // Called when the ring's messages so far were all put (before a follower waits).
  virtual bool Flush() = 0;
  // Ids first to last were overwritten in the ring before the reader read them.
  virtual void Overtaken(std::int32_t /*first*/, std::int32_t /*last*/) {}
  virtual std::string Failure() const = 0;
};

// Standard output, a text line or a JSON object per message.
class StdoutOutput : public MessageOutput {
 public:
  explicit StdoutOutput(bool json) : json_(json) {}
  bool Put(const LogBufMsg& msg) override {
    std::string line = json_ ? kxlog::FormatJson(msg) : kxlog::FormatLine(msg);
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() || Failed();
  }
  bool Flush() override { return std::fflush(stdout) == 0 || Failed(); }
  std::string Failure() const override { return "cannot write to standard output: " + std::string(std::strerror(error_)); }

 private:
  bool Failed() {
    error_ = errno;
    return false;
  }
  bool json_;
  int error_ = 0;
};

// The systemd journal, through a forwarder whose own thread sends (journal_forward.h): a
// journal that does not take messages never holds the reader up, and the forwarder says what
// happens itself. `after` is the last message of this ring sent before, by an earlier run.
class JournalOutput : public MessageOutput {
 public:
  JournalOutput(const std::string& prefix, kxlog::JournalPosition* position, std::optional<std::int32_t> after)
      : forwarder_(prefix, position), after_(after) {}
  bool Begin(std::size_t count, std::int32_t first) override {
    std::string line = "forwarding " + std::to_string(count) + (count == 1 ? " message" : " messages") +
                       " of the log ring to the journal from #" + std::to_string(first) + ", then following";
    if (after_) line += " (those up to #" + std::to_string(*after_) + " were forwarded before)";
    Fail(line);
    begun_ = true;
    for (const auto& [from, to] : early_gaps_) forwarder_.Overtaken(from, to);
    early_gaps_.clear();
    return true;
  }
  bool Put(const LogBufMsg& msg) override {
    forwarder_.Forward(msg);
    return true;
  }
  bool Flush() override { return true; }
  // Gaps met before the start line are told after it.
  void Overtaken(std::int32_t first, std::int32_t last) override {
    if (begun_) {
      forwarder_.Overtaken(first, last);
    } else {
      early_gaps_.emplace_back(first, last);
    }
  }
  std::string Failure() const override { return ""; }
  void Finish() { forwarder_.Finish(); }

 private:
  kxlog::JournalForwarder forwarder_;
  std::optional<std::int32_t> after_;
  bool begun_ = false;
  std::vector<std::pair<std::int32_t, std::int32_t>> early_gaps_;
};

// What a reader keeps: messages of the level or more serious, at or after `since`; of those in
// the ring when reading starts, the last `last` only.
struct Filter {
  int max_level = INT_MAX;
  std::optional<kxlog::Instant> since;
  std::optional<std::size_t> last;
  bool Keeps(const LogBufMsg& msg) const {
    return msg.level <= max_level && (!since || kxlog::InstantOf(msg) >= *since);
  }
};

struct ReadCounts {
  std::size_t read = 0;  // messages the ring delivered
  std::size_t kept = 0;  // the ones put out
};

// Reads the ring into the outputs, oldest first, or from the message after `after` when given;
// with `follow`, then waits for new messages until the wait is aborted (Ctrl+C). 0, or 1 after
// saying why.
int ReadRing(CLoggingInterface* log, bool follow, const Filter& filter, std::optional<std::int32_t> after,
             const std::vector<std::unique_ptr<MessageOutput>>& outputs, ReadCounts* counts) {
  // The messages in the ring now end before this id: -n keeps the last of them, and they are
  // put out before a follower first waits. Unknown (-1) when the ring cannot tell in time.
  int backlog_end = -1;
  if (follow) {
    CLoggingBuffer probe;
    backlog_end = probe.NextId();
  }
  // The ring's messages at the start, held until they are all read when a follower or -n
  // needs to know them first (a plain read puts each at once, however long writers go on).
  std::deque<LogBufMsg> held;
  const bool hold = follow || filter.last.has_value();
  bool backlog = true;
  auto put = [&outputs, counts](const LogBufMsg& msg) {
    ++counts->kept;
    for (const auto& output : outputs) {
      if (!output->Put(msg)) return Fail(output->Failure()), false;
    }
    return true;
  };
  auto end_backlog = [&]() {
    backlog = false;
    const std::int32_t first = held.empty() ? LogIdAfter(log->LastDeliveredId()) : held.front().id;
    for (const auto& output : outputs) {
      if (!output->Begin(held.size(), first)) return Fail(output->Failure()), false;
    }
    for (const LogBufMsg& msg : held) {
      if (!put(msg)) return false;
    }
    held.clear();
    for (const auto& output : outputs) {
      if (!output->Flush()) return Fail(output->Failure()), false;
    }
    return true;
  };
  if (after) {
    log->SeekAfter(*after);
  } else {
    log->SeekOldest();
  }
  if (follow && (backlog_end < 1 || !LogIdBefore(log->LastDeliveredId(), backlog_end - 1)) && !end_backlog()) return 1;
  LogBufMsg msg;
  int read;
  // A reader that goes on after `after` misses what the ring overwrote since.
  std::int32_t expected = LogIdAfter(after ? *after : log->LastDeliveredId());
  bool sought_again = false;
  while ((read = log->ReadNextMessage(&msg)) == kLogReadMessage) {
    if (LogIdBefore(expected, msg.id)) {
      // Overtaken: the ring hands over the newer message in the slot. The ones between that it
      // still holds are read first, from its oldest on; what is gone even so is told.
      if (!sought_again) {
        sought_again = true;
        log->SeekAfter(static_cast<std::int32_t>(static_cast<std::uint32_t>(expected) - 1u));
        continue;
      }
      for (const auto& output : outputs) output->Overtaken(expected, static_cast<std::int32_t>(static_cast<std::uint32_t>(msg.id) - 1u));
    }
    sought_again = false;
    ++counts->read;
    expected = LogIdAfter(log->LastDeliveredId());
    const bool last_of_backlog = backlog && follow && (backlog_end < 0 || !LogIdBefore(msg.id, backlog_end - 1));
    if (filter.Keeps(msg)) {
      if (backlog && hold) {
        held.push_back(msg);
        if (filter.last && held.size() > *filter.last) held.pop_front();
      } else if (!put(msg)) {
        return 1;
      }
    }
    if (last_of_backlog && !end_backlog()) return 1;
    if (!backlog && follow) {
      for (const auto& output : outputs) {
        if (!output->Flush()) return Fail(output->Failure()), 1;
      }
    }
  }
  if (backlog && !end_backlog()) return 1;
  if (read == kLogReadBusy) {
    return Fail("the log ring KestrixLoggingBuffer is held by a process that does not release it");
  }
  return 0;
}

int Print(const ToolArguments& args) {
  Filter filter;
  int status = 0;
  if (!LevelOf(args, INT_MAX, &filter.max_level, &status)) return status;
  if (const std::optional<std::string> n = args.Value("lines")) {
    int count = 0;
    if (!ParseInt(*n, 0, INT_MAX, &count)) return UsageError("invalid value for --lines: '" + *n + "' (expected a count)");
    filter.last = static_cast<std::size_t>(count);
  }
  if (const std::optional<std::string> since = args.Value("since")) {
    const kxlog::Instant now =
        kxlog::InstantOf(os_date::today().julian_day(), os_time::now().microseconds_of_day());
    filter.since = kxlog::ParseSince(*since, now);
    if (!filter.since) {
      return UsageError("invalid time for --since: '" + *since +
                        "' (YYYY-MM-DD [HH:MM[:SS]], HH:MM[:SS], today, yesterday, now, -15m, 2h ago)");
    }
  }
  const bool follow = args.Has("follow");
  const bool journal = args.Has("journal");
  if (journal && !follow) return UsageError("--journal forwards what -f follows: give -f too");
  if (journal && args.Has("json")) return UsageError("--journal and --json do not go together");
  if (!PrefixReady()) return 1;
  std::string why;
  if (journal && !kxlog::MayForward(*Prefix::Get())) {
    return Fail("only the prefix's owner " + DescribeUser(Prefix::Get()->Owner()) +
                " or root forwards its log ring to the journal");
  }
  if (journal && !kxlog::JournalReachable(&why)) return Fail("the journal is not there: " + why);
  LoggingSession session(follow ? kLogAbortHandling : kLogNoEvent);
  if (!session.log->IsValid()) return Fail("cannot attach the log ring KestrixLoggingBuffer");
  std::vector<std::unique_ptr<MessageOutput>> outputs;
  ReadCounts counts;
  if (!journal) {
    outputs.push_back(std::make_unique<StdoutOutput>(args.Has("json")));
    status = ReadRing(session.log, follow, filter, std::nullopt, outputs, &counts);
  } else {
    const Prefix& prefix = *Prefix::Get();
    // The ring this process now holds, and how far an earlier forwarder got in it.
    const HeldHandle ring(OpenFileMappingA(FILE_MAP_READ, FALSE, kLoggingShmName));
    const std::string incarnation = MappingIncarnation(ring.handle);
    if (incarnation.empty()) return Fail("cannot tell which log ring KestrixLoggingBuffer is");
    std::string note;
    if (!kxlog::ClaimRing(ring.handle, prefix, &why, &note)) return Fail(why);
    if (!note.empty()) Fail(note);
    kxlog::JournalPosition position;
    if (!position.Open(prefix, incarnation, &why)) return Fail(why);
    std::optional<std::int32_t> after = position.Last();
    // A position the ring has not reached is none of its own.
    const int next = session.log->NextMessageId();
    if (after && next >= 1 && !LogIdBefore(*after, next)) after.reset();
    auto output = std::make_unique<JournalOutput>(prefix.Root(), &position, after);
    JournalOutput* forwarder = output.get();
    outputs.push_back(std::move(output));
    kxlog::TellServiceManagerReady(prefix.Root());
    status = ReadRing(session.log, follow, filter, after, outputs, &counts);
    kxlog::TellServiceManagerStopping();
    forwarder->Finish();
    outputs.clear();  // before the position it keeps
  }
  // As journalctl does, an empty answer is said, on standard error so that output stays data.
  if (status == 0 && !follow && counts.kept == 0) {
    Fail(counts.read == 0 ? "no messages" : "no messages match");
  }
  return status;
}

const ToolTable& Table() {
  static const ToolTable table{
      .name = "kxlog",
      .commands =
          {
              {.help = "Prints the messages of the shared log ring, oldest first, and exits.\n",
               .options = {{.name = "follow", .letter = 'f', .help = "after the ring, print new messages as they are written, until Ctrl+C"},
                           {.name = "journal", .help = "with -f: send the messages to the systemd journal instead of\n"
                                                       "printing them (SYSLOG_IDENTIFIER=kestrix), after the last one\n"
                                                       "an earlier run sent (kept in the prefix's journal-position);\n"
                                                       "kxlog(1) has the fields and priorities"},
                           {.name = "lines", .letter = 'n', .value = "N", .help = "only the last N of the messages in the ring (with -f, then the new ones)"},
                           {.name = "since", .value = "TIME", .help = "only messages written at TIME or later (local time): YYYY-MM-DD "
                                                                       "[HH:MM[:SS]], HH:MM[:SS], today, yesterday, now, -15m, 2h ago "
                                                                       "(s, m, h, d)"},
                           {.name = "priority", .letter = 'p', .value = "PRIORITY", .help = "only messages of PRIORITY or more serious: crit (1), "
                                                                                            "err (2) or info (3), names or numbers", .complete = kxlog::PriorityNames},
                           {.name = "level", .value = "N", .help = "the same, as a number 1 to 3"},
                           {.name = "json", .help = "one JSON object a line: id, level, code, date, time, text "
                                                    "(text that is not UTF-8 has its bad bytes replaced by U+FFFD)"}}},
              {.name = "write",
               .operands = "[TEXT...]",
               .help = "Logs TEXT (its words joined by spaces) as one message, as logger(1) does; without\n"
                       "TEXT, each line of standard input as a message of its own.\n",
               .options = {{.name = "priority", .letter = 'p', .value = "PRIORITY", .help = "the message's priority: crit (1), err (2) or info (3, "
                                                                                           "the default), names or numbers", .complete = kxlog::PriorityNames},
                           {.name = "level", .value = "N", .help = "the same, as a number 1 to 3"},
                           {.name = "code", .value = "C", .help = "the message's code (default 0)"}},
               .max_operands = kManyOperands},
          },
      .description =
          "A line reads: 2026-12-20 21:03:04.123456 L2 C0 #123 text. Bytes of the text outside\n"
          "printable ASCII are printed escaped (\\xNN, \\n, \\t, \\r, \\\\). When the ring holds\n"
          "no message, or none that the options keep, kxlog says so on standard error (\"no\n"
          "messages\", \"no messages match\") and exits with 0.\n",
      .epilogue =
          "Texts longer than 255 characters are cut to 254. When no process holds the ring, a\n"
          "written message goes with kxlog: it says so on standard error (the status stays 0);\n"
          "keep the ring with the service kestrix-log ('systemctl enable --now kestrix-log', or\n"
          "'systemctl --user enable --now kestrix-log' for your own prefix), which runs\n"
          "'kxlog -f --journal', or with 'kxlog -f' in another terminal.\n"
          "\n"
          "A process stopped while it holds the ring's mutex delays writers and readers by at most\n"
          "3 seconds; then a write is dropped with an error (status 1), and kxlog without -f exits\n"
          "with status 1. kxlog -f waits on, and still ends at once on Ctrl+C or SIGTERM.\n"
          "\n"
          "The ring holds the 250 newest messages and lives while some process has it open (a\n"
          "program of the product, or kxlog -f); ring, event and mutex belong to the prefix\n"
          "($KESTRIX_PREFIX).\n"
          "\n"
          "Exit status: 0 success (with -f, also when ended by Ctrl+C); 1 a prefix or ring that\n"
          "cannot be used, standard output that cannot be written, or (--journal) no journal\n"
          "to send to; 2 a usage error.\n"};
  return table;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  ToolArguments args;
  if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
  return args.CommandName() == "write" ? Write(args) : Print(args);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxlog", [argc, argv] { return ToolMain(argc, argv); });
}
