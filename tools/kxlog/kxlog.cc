// kxlog: prints and follows the shared log ring, and writes messages into it.
//
//   kxlog [-f] [--level N] [--json]            print the ring oldest first (-f: then follow
//                                              until Ctrl+C)
//   kxlog write [--level N] [--code C] TEXT...  write one message
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/logging_interface.h"
#include "log/logging_shm.h"
#include "log/shm_manager.h"
#include "platform/kernel/file_mapping.h"
#include "platform/kernel/handle_table.h"
#include "platform/prefix.h"
#include "tools/kxlog/log_format.h"
#include "tools/tool_main.h"
#include "tools/tool_output.h"
#include "tools/tool_version.h"

namespace {

constexpr char kUsage[] =
    "Usage: kxlog [-f] [--level N] [--json]\n"
    "       kxlog write [--level N] [--code C] TEXT...\n"
    "\n"
    "Prints the messages of the shared log ring, oldest first, and exits.\n"
    "\n"
    "  -f, --follow  after the ring, print new messages as they are written, until Ctrl+C\n"
    "  --level N     print only messages of level N or more serious (1 to 3)\n"
    "  --json        one JSON object a line: id, level, code, date, time, text\n"
    "                (text that is not UTF-8 has its bad bytes replaced by U+FFFD)\n"
    "  --help        print this help\n"
    "  --version     print the version\n"
    "\n"
    "A line reads: 2026-12-20 21:03:04.123456 L2 C0 #123 text. Bytes of the text outside\n"
    "printable ASCII are printed escaped (\\xNN, \\n, \\t, \\r, \\\\).\n"
    "\n"
    "kxlog write logs TEXT (its words joined by spaces) as one message, as logger(1) does:\n"
    "  --level N     the message's level, 1 (most serious) to 3 (default 3)\n"
    "  --code C      the message's code (default 0)\n"
    "Texts longer than 255 characters are cut to 254. When no process holds the ring, the\n"
    "message goes with kxlog: it says so on standard error (the status stays 0); keep\n"
    "the ring with 'kxlog -f' in another terminal, or with a service of the product.\n"
    "\n"
    "A process stopped while it holds the ring's mutex delays writers and readers by at most\n"
    "3 seconds; then a write is dropped with an error (status 1), and kxlog without -f exits\n"
    "with status 1. kxlog -f waits on, and still ends at once on Ctrl+C or SIGTERM.\n"
    "\n"
    "The ring holds the 250 newest messages and lives while some process has it open (a\n"
    "program of the product, or kxlog -f); ring, event and mutex belong to the prefix\n"
    "($KESTRIX_PREFIX).\n"
    "\n"
    "Exit status: 0 success (with -f, also when ended by Ctrl+C); 1 a usage error, a prefix\n"
    "or ring that cannot be used, or standard output that cannot be written.\n";

constexpr int kDefaultWriteLevel = 3;
constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 3;

int Fail(const std::string& message) {
  std::fprintf(stderr, "kxlog: %s\n", message.c_str());
  return 1;
}

bool ParseInt(const std::string& text, long min, long max, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = static_cast<int>(value);
  return true;
}

// Takes the value of option `name` at args[*i + 1]; false with an error printed when missing
// or not a number in [min, max].
bool OptionValue(const std::vector<std::string>& args, size_t* i, const char* name, long min,
                 long max, int* out) {
  if (*i + 1 >= args.size()) {
    Fail(std::string("option ") + name + " needs a value");
    return false;
  }
  ++*i;
  if (!ParseInt(args[*i], min, max, out)) {
    Fail(std::string("invalid value for ") + name + ": '" + args[*i] + "' (expected " +
         std::to_string(min) + " to " + std::to_string(max) + ")");
    return false;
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

int Write(const std::vector<std::string>& args) {
  int level = kDefaultWriteLevel, code = 0;
  std::string text;
  bool words = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!words && arg == "--level") {
      if (!OptionValue(args, &i, "--level", kMinLevel, kMaxLevel, &level)) return 1;
    } else if (!words && arg == "--code") {
      if (!OptionValue(args, &i, "--code", INT_MIN, INT_MAX, &code)) return 1;
    } else if (!words && arg == "--") {
      words = true;
    } else if (!words && arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option for write: " + arg + " (see kxlog --help)");
    } else {
      words = true;
      if (!text.empty()) text += ' ';
      text += arg;
    }
  }
  if (!words) return Fail("write needs a TEXT (see kxlog --help)");
  if (!PrefixReady()) return 1;
  // The ring lives only while some process holds it; when none does, the message written here
  // goes with this process, and the writer is told so.
  const HeldHandle held(OpenFileMappingA(FILE_MAP_READ, FALSE, kLoggingShmName));
  LoggingSession session(0);
  if (!session.log->IsValid()) return Fail("cannot attach the log ring KestrixLoggingBuffer");
  session.log->WriteMessage(code, level, text.c_str());
  if (CLoggingInterface::LastRingWrite() < 0) return Fail("the message was not written into the log ring");
  // The write itself worked, so the status stays 0; the note is for the person who expects
  // to read the message back.
  if (held.handle == nullptr) {
    Fail("warning: the message was not kept: no process holds the log ring, and the ring lives only "
         "while one does; keep one with 'kxlog -f' (in another terminal) or a service of the product");
  }
  return 0;
}

int Print(bool follow, int maxLevel, bool json) {
  if (!PrefixReady()) return 1;
  LoggingSession session(follow ? kLogAbortHandling : kLogNoEvent);
  if (!session.log->IsValid()) return Fail("cannot attach the log ring KestrixLoggingBuffer");
  session.log->SeekOldest();
  LogBufMsg msg;
  int read;
  while ((read = session.log->ReadNextMessage(&msg)) == kLogReadMessage) {
    if (msg.level > maxLevel) continue;
    std::string line = json ? kxlog::FormatJson(msg) : kxlog::FormatLine(msg);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        (follow && std::fflush(stdout) != 0)) {
      return Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
  }
  if (std::fflush(stdout) != 0)
    return Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  if (read == kLogReadBusy) {
    return Fail("the log ring KestrixLoggingBuffer is held by a process that does not release it");
  }
  return 0;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::optional<int> answered = AnswerHelpOrVersion(args, "kxlog", kUsage, false))
    return *answered;
  if (!args.empty() && args[0] == "write") return Write(args);

  bool follow = false, json = false;
  int maxLevel = INT_MAX;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-f" || arg == "--follow") {
      follow = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--level") {
      if (!OptionValue(args, &i, "--level", kMinLevel, kMaxLevel, &maxLevel)) return 1;
    } else {
      return Fail("unknown argument: " + arg + " (see kxlog --help)");
    }
  }
  return Print(follow, maxLevel, json);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxlog", [argc, argv] { return ToolMain(argc, argv); });
}
