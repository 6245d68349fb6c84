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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/logging_buffer.h"
#include "log/logging_interface.h"
#include "log/logging_shm.h"
#include "log/shm_manager.h"
#include "platform/kernel/file_mapping.h"
#include "platform/kernel/handle_table.h"
#include "platform/prefix.h"
#include "tools/kxlog/journal_forward.h"
#include "tools/kxlog/log_filter.h"
#include "tools/kxlog/log_format.h"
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
  virtual bool Put(const LogBufMsg& msg) = 0;
  // Called when the ring's messages so far were all put (before a follower waits).
  virtual bool Flush() = 0;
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

// The systemd journal. A journal that stops taking messages does not stop the follower: the
// forwarder keeps messages back and says so itself.
class JournalOutput : public MessageOutput {
 public:
  explicit JournalOutput(const std::string& prefix) : forwarder_(prefix) {}
  ~JournalOutput() override {
    if (forwarder_.KeptBack() > 0)
      Fail(std::to_string(forwarder_.KeptBack()) + " messages could not be forwarded to the journal");
  }
  bool Put(const LogBufMsg& msg) override {
    forwarder_.Forward(msg);
    return true;
  }
  bool Flush() override { return true; }
  std::string Failure() const override { return ""; }

 private:
  kxlog::JournalForwarder forwarder_;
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

// Reads the ring oldest first into the outputs; with `follow`, then waits for new messages
// until the wait is aborted (Ctrl+C). 0, or 1 after saying why.
int ReadRing(CLoggingInterface* log, bool follow, const Filter& filter,
             const std::vector<std::unique_ptr<MessageOutput>>& outputs, ReadCounts* counts) {
  // The messages in the ring now end before this id: -n keeps the last of them, and they are
  // put out before a follower first waits. Unknown (-1) when the ring cannot tell in time.
  int backlog_end = -1;
  if (follow) {
    CLoggingBuffer probe;
    backlog_end = probe.NextId();
  }
  std::deque<LogBufMsg> held;  // -n's last messages, until the backlog ends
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
    for (const LogBufMsg& msg : held) {
      if (!put(msg)) return false;
    }
    held.clear();
    for (const auto& output : outputs) {
      if (!output->Flush()) return Fail(output->Failure()), false;
    }
    return true;
  };
  log->SeekOldest();
  if (follow && backlog_end <= 1 && !end_backlog()) return 1;
  LogBufMsg msg;
  int read;
  while ((read = log->ReadNextMessage(&msg)) == kLogReadMessage) {
    ++counts->read;
    const bool last_of_backlog = backlog && follow && (backlog_end < 0 || msg.id >= backlog_end - 1);
    if (filter.Keeps(msg)) {
      if (backlog && filter.last) {
        held.push_back(msg);
        if (held.size() > *filter.last) held.pop_front();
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
  if (journal && !kxlog::JournalReachable(&why)) return Fail("the journal is not there: " + why);
  LoggingSession session(follow ? kLogAbortHandling : kLogNoEvent);
  if (!session.log->IsValid()) return Fail("cannot attach the log ring KestrixLoggingBuffer");
  std::vector<std::unique_ptr<MessageOutput>> outputs;
  if (journal) {
    const std::string& prefix = Prefix::Get()->Root();
    session.log->SeekOldest();
    const int next = session.log->NextMessageId();
    const int oldest = session.log->LastDeliveredId() + 1;
    int waiting = next > oldest ? next - oldest : 0;
    if (filter.last && static_cast<std::size_t>(waiting) > *filter.last) waiting = static_cast<int>(*filter.last);
    std::fprintf(stderr, "kxlog: forwarding %d message%s of the log ring to the journal from #%d, then following\n",
                 waiting, waiting == 1 ? "" : "s", next > 0 ? next - waiting : oldest);
    outputs.push_back(std::make_unique<JournalOutput>(prefix));
    kxlog::TellServiceManagerReady(prefix);
  } else {
    outputs.push_back(std::make_unique<StdoutOutput>(args.Has("json")));
  }
  ReadCounts counts;
  status = ReadRing(session.log, follow, filter, outputs, &counts);
  if (journal) kxlog::TellServiceManagerStopping();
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
                                                       "printing them (SYSLOG_IDENTIFIER=kestrix; kxlog(1) has the\n"
                                                       "fields and priorities)"},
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
