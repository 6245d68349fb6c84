// kxsched: looks at, checks, converts and makes schedule files.
//
//   kxsched dump [--layout old|new] FILE     every field as JSON
//   kxsched check [--layout old|new] FILE    0 when well-formed; else 1, with offset and field
//   kxsched diff OLD NEW                     the fields whose bytes differ, old layout and new
//   kxsched convert [--quiet] IN OUT         the converter's copy, OUT replaced whole or not at all
//   kxsched where [--clean]                  the schedule file, temporary directory and temporary
//                                            files of kxconvert (--clean: remove the abandoned ones)
//   kxsched sample [--entries N] [--paths N] [--seed S] [--quiet] FILE
//
// convert and sample show a progress line on standard error while it is a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/schedule_layout.h"
#include "convert/schedule_location.h"
#include "convert/schedule_progress.h"
#include "convert/schedule_stream.h"
#include "platform/crt/classic_fstream.h"
#include "platform/crt/crt.h"
#include "platform/crt/temp_file.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/files/replace_file.h"
#include "platform/prefix.h"
#include "platform/win_error.h"
#include "stream/file_object_stream.h"
#include "tools/kxsched/json_sink.h"
#include "tools/kxsched/schedule_diff.h"
#include "tools/kxsched/sample_source.h"
#include "tools/progress_line.h"
#include "tools/tool_files.h"
#include "tools/tool_main.h"
#include "tools/tool_output.h"
#include "tools/tool_text.h"
#include "tools/tool_version.h"
#include "toolkit/os_time_toolkit.h"

namespace {

constexpr char kUsage[] =
    "Usage: kxsched dump [--layout old|new] FILE\n"
    "       kxsched check [--layout old|new] FILE\n"
    "       kxsched diff OLD NEW\n"
    "       kxsched convert [--quiet] IN OUT\n"
    "       kxsched where [--clean]\n"
    "       kxsched sample [--entries N] [--paths N] [--seed S] [--quiet] FILE\n"
    "       kxsched --help | --version\n"
    "\n"
    "dump     prints every field of a schedule file as JSON (strings as text when printable,\n"
    "         else as {\"hex\": ...}); the layout is old unless given.\n"
    "check    exits with 0 when the file is well-formed in the layout; otherwise prints the\n"
    "         byte offset and the field where reading failed and exits with 1.\n"
    "diff     reads OLD in the old layout and NEW in the new one and prints, field by\n"
    "         field, those whose bytes differ: the field, then its size, offset and bytes\n"
    "         in OLD and in NEW (at most 16 bytes each); exits with 0 when both were read.\n"
    "convert  converts IN (old layout) into OUT (new layout) as kxconvert does, without the\n"
    "         registry; OUT is replaced whole, or left as it was when anything fails.\n"
    "where    shows the schedule file and the temporary directory that kxconvert would use,\n"
    "         and warns when the file or a directory does not exist, when the file is not a\n"
    "         regular file, when the temporary directory is not writable by this user (the\n"
    "         temporary file then goes to the first writable one of $TMP, $TMPDIR, /tmp and\n"
    "         the current directory, which is shown), or when the file and that directory\n"
    "         are on different file systems (the move would fail). It lists kxconvert's\n"
    "         temporary files there (in a fallback directory, this user's own): those in use\n"
    "         by a running conversion, and those left by runs that were killed. --clean\n"
    "         removes the latter.\n"
    "sample   writes a sample schedule file in the old layout (default 3 entries of 2 paths,\n"
    "         seed 1).\n"
    "\n"
    "convert and sample write a temporary file beside OUT or FILE and rename it over it at\n"
    "the end, so an interrupted run leaves the old file. Only a regular file (or a name where\n"
    "nothing is) is replaced, keeping its owner and mode; a new file is made 0644 less the\n"
    "umask; a device, FIFO, socket or symbolic link is refused (\"not a regular file\").\n"
    "\n"
    "While convert and sample work, a progress line on standard error shows the bytes done,\n"
    "the rate and the time left, when standard error is a terminal; -q, --quiet: none.\n"
    "\n"
    "FILE, IN and OUT are host paths, paths relative to the current directory, or drive\n"
    "paths (c:\\...) of the prefix $KESTRIX_PREFIX.\n"
    "\n"
    "A file that cannot be used is told in one line on standard error, 'kxsched: FILE:\n"
    "reason', with the system's reason (No such file or directory, Is a directory,\n"
    "Permission denied, No space left on device, ...).\n"
    "\n"
    "Exit status: 0 success (check: the file is well-formed); 1 failure: a usage error, a\n"
    "file that cannot be read or written, a file that is not well-formed, or a refused\n"
    "conversion (OUT then unchanged).\n";

int Fail(const std::string& message) {
  std::cerr << "kxsched: " << message << "\n";
  return 1;
}

// "kxsched: FILE: reason", the one form of every failure about a file.
int FailFile(const std::string& file, const std::string& reason) {
  std::cerr << "kxsched: " << file << ": " << reason << "\n";
  return 1;
}

int UsageError(const std::string& message) {
  std::cerr << "kxsched: " << message << "\nTry 'kxsched --help'.\n";
  return 1;
}

// The options of a command: "--name value" pairs and the remaining operands.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
};

bool ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& names,
                    Arguments* out, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2), value;
      std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *error = "option --" + name + " needs a value";
        return false;
      }
      bool known = false;
      for (const std::string& n : names) known = known || n == name;
      if (!known) {
        *error = "unknown option --" + name;
        return false;
      }
      out->options.emplace_back(name, value);
    } else {
      out->operands.push_back(a);
    }
  }
  return true;
}

bool LayoutOf(const Arguments& args, ScheduleLayout* layout, std::string* error) {
  *layout = ScheduleLayout::kOld;
  for (const auto& [name, value] : args.options) {
    if (value == "old") {
      *layout = ScheduleLayout::kOld;
    } else if (value == "new") {
      *layout = ScheduleLayout::kNew;
    } else {
      *error = "--layout must be old or new, not '" + value + "'";
      return false;
    }
  }
  return true;
}

const char* LayoutName(ScheduleLayout layout) { return layout == ScheduleLayout::kOld ? "old" : "new"; }

ScheduleLayout OtherLayout(ScheduleLayout layout) {
  return layout == ScheduleLayout::kOld ? ScheduleLayout::kNew : ScheduleLayout::kOld;
}

// How reading a schedule file ended.
enum class ReadResult { kRead, kCannotRead, kNotWellFormed };

// Walks FILE in a layout into `sink`. When it cannot be opened or read, `reason` says why;
// when it is not well-formed, `failure` says where. Prints nothing.
template <class Sink>
ReadResult Walk(const std::string& file, ScheduleLayout layout, Sink& sink, std::uint64_t* consumed,
                std::uint64_t* size, ScheduleFailure* failure, std::string* reason) {
  std::string host;
  if (!CheckReadableFile(file, &host, reason)) return ReadResult::kCannotRead;
  errno = 0;
  fstream* in = new fstream(file.c_str(), ios::in | ios::nocreate | ios::binary);
  if (in->fail()) {
    const int error = errno;
    delete in;
    *reason = ErrnoText(error, "cannot open it");
    return ReadResult::kCannotRead;
  }
  CScheduleInputStream input(in);
  // The file buffer throws when the host refuses a read (an I/O error); that is told, not fatal.
  try {
    *size = input.TopAdapter()->BytesAvailable();
    ScheduleStreamSource source(input, layout);
    if constexpr (requires { sink.Attach(&source); }) sink.Attach(&source);
    if (!WalkSchedule(source, sink)) {
      *failure = source.Failure();
      return ReadResult::kNotWellFormed;
    }
    *consumed = source.Consumed();
  } catch (const std::ios_base::failure& e) {
    *reason = e.code().value() != 0 ? e.code().message() : std::string("cannot read it");
    return ReadResult::kCannotRead;
  }
  return ReadResult::kRead;
}

// Walks FILE in a layout into `sink`; on failure prints why and returns false. For a command
// with --layout (`layout_switch`), a file that is not well-formed in the layout asked for is
// tried in the other one, so that the message can say which layout it is in.
template <class Sink>
bool Read(const std::string& file, ScheduleLayout layout, Sink& sink, std::uint64_t* consumed,
          std::uint64_t* size, bool layout_switch = true) {
  ScheduleFailure f;
  std::string reason;
  const ReadResult result = Walk(file, layout, sink, consumed, size, &f, &reason);
  if (result == ReadResult::kCannotRead) FailFile(file, reason);
  if (result != ReadResult::kNotWellFormed) return result == ReadResult::kRead;
  std::cerr << "kxsched: " << file << ": not a well-formed schedule file in the " << LayoutName(layout)
            << " layout: at byte offset " << f.offset << ", " << f.field << ": " << f.reason;
  ScheduleNullSink other_sink;
  std::uint64_t other_consumed = 0, other_size = 0;
  ScheduleFailure other_failure;
  const ScheduleLayout other = OtherLayout(layout);
  if (layout_switch && Walk(file, other, other_sink, &other_consumed, &other_size, &other_failure, &reason) == ReadResult::kRead &&
      (other_size == kUnknownBytesAvailable || other_size == other_consumed)) {
    std::cerr << "; well-formed in the " << LayoutName(other) << " layout; try --layout " << LayoutName(other);
  }
  std::cerr << "\n";
  return false;
}

int Dump(const std::vector<std::string>& argv) {
  Arguments args;
  std::string error;
  ScheduleLayout layout;
  if (!ParseArguments(argv, {"layout"}, &args, &error) || !LayoutOf(args, &layout, &error)) {
    return UsageError(error);
  }
  if (args.operands.size() != 1) return UsageError("dump takes one FILE");
  JsonSink sink;
  std::uint64_t consumed = 0, size = 0;
  if (!Read(args.operands[0], layout, sink, &consumed, &size)) return 1;
  std::cout << sink.Result().dump(2) << "\n";
  return 0;
}

int Check(const std::vector<std::string>& argv) {
  Arguments args;
  std::string error;
  ScheduleLayout layout;
  if (!ParseArguments(argv, {"layout"}, &args, &error) || !LayoutOf(args, &layout, &error)) {
    return UsageError(error);
  }
  if (args.operands.size() != 1) return UsageError("check takes one FILE");
  ScheduleNullSink sink;
  std::uint64_t consumed = 0, size = 0;
  if (!Read(args.operands[0], layout, sink, &consumed, &size)) return 1;
  std::cout << args.operands[0] << ": well-formed in the " << LayoutName(layout) << " layout, "
            << consumed << " bytes";
  if (size != kUnknownBytesAvailable && size > consumed) {
    std::cout << " (" << size - consumed << " bytes after the last entry are not part of it)";
  }
  std::cout << "\n";
  return 0;
}

// The size of a file named in the library's path forms, when it can be told.
// The whole of a readable host file.
bool Slurp(const std::string& host, std::string* bytes) {
  std::ifstream in(host, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Diff(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return UsageError("diff takes OLD and NEW");
  struct Side {
    const std::string& file;
    ScheduleLayout layout;
    SpanSink sink;
    std::string bytes;
  } sides[] = {{argv[0], ScheduleLayout::kOld, {}, {}}, {argv[1], ScheduleLayout::kNew, {}, {}}};
  for (Side& side : sides) {
    std::uint64_t consumed = 0, size = 0;
    if (!Read(side.file, side.layout, side.sink, &consumed, &size, false)) return 1;
    std::string host, reason;
    if (!HostPathOf(side.file, &host, &reason)) return FailFile(side.file, reason);
    errno = 0;
    if (!Slurp(host, &side.bytes)) return FailFile(side.file, ErrnoText(errno, "cannot read it"));
  }
  const std::vector<std::string> lines =
      ChangedFields(sides[0].bytes, sides[0].sink.Spans(), sides[1].bytes, sides[1].sink.Spans());
  for (const std::string& line : lines) std::cout << line << "\n";
  if (lines.empty()) std::cout << "no field takes other bytes in NEW than in OLD\n";
  return 0;
}

std::optional<std::uint64_t> FileSize(const std::string& file) {
  std::string host;
  struct stat st;
  if (!ResolvePath(file, &host) || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

int Convert(const std::vector<std::string>& argv, bool show_progress) {
  if (argv.size() != 2) return UsageError("convert takes IN and OUT");
  const std::string& in = argv[0];
  const std::string& out = argv[1];
  std::string in_host, out_host, reason;
  if (!CheckReadableFile(in, &in_host, &reason)) return FailFile(in, reason);
  if (!CheckWritableFile(out, &out_host, &reason)) return FailFile(out, reason);
  // The new file is written beside OUT and renamed over it, so OUT is replaced whole or not
  // at all.
  FileReplacement replacement;
  if (!replacement.Begin(out_host, ".kxsched", &reason)) return FailFile(out, reason);
  const std::string& temp = replacement.TemporaryPath();
  ScheduleFailure failure;
  const std::optional<std::uint64_t> total = FileSize(in);
  ProgressLine line(show_progress);
  ConvertProgress progress;
  if (show_progress) {
    progress = [&](std::uint64_t read) {
      if (line.Due()) line.Draw(read, total, total && *total > 0 ? static_cast<double>(read) / *total : 0);
    };
  }
  errno = 0;
  const bool converted = ConvertFile(in, temp, &failure, progress) == 0;
  const int error = errno;
  line.Finish(total.value_or(0), converted);
  if (!converted) {
    replacement.Discard();
    if (!failure.field.empty()) {
      return FailFile(in, "not converted: at byte offset " + std::to_string(failure.offset) + ", " +
                              failure.field + ": " + failure.reason);
    }
    // Both files were checked before; what fails now is mostly the writing (a full disk).
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS) {
      return FailFile(out, "not written: " + std::string(std::strerror(error)));
    }
    return FailFile(in, "not converted: " + ErrnoText(error, "it could not be read, or OUT written"));
  }
  if (!replacement.Commit(&reason)) return FailFile(out, "cannot move the converted file over it: " + reason);
  return 0;
}

// Lists kxconvert's temporary files in `dir`; with `clean`, removes those no running process
// holds. In a shared fallback directory such as /tmp only this user's own files are its
// business. False when one could not be removed.
bool ListTemporaryFiles(const std::string& dir, bool clean) {
  std::vector<TemporaryFileEntry> files;
  if (!ListTemporaryFiles(dir.c_str(), kTempPrefix, &files)) {
    std::cout << "temporary files:     none (" << dir << ": " << std::strerror(errno) << ")\n";
    return true;
  }
  if (dir != kTempDirectory) {
    std::erase_if(files, [](const TemporaryFileEntry& file) {
      struct stat st;
      return lstat(file.name.c_str(), &st) != 0 || st.st_uid != geteuid();
    });
  }
  if (files.empty()) std::cout << "temporary files:     none" << (dir == kTempDirectory ? "" : " in " + dir) << "\n";
  bool all = true;
  for (const TemporaryFileEntry& file : files) {
    std::cout << "temporary file:      " << file.name << "  " << file.size << " bytes, "
              << (file.held ? "in use by a running conversion" : "left by a run that ended");
    if (clean && !file.held) {
      if (RemoveUnheldTemporaryFile(file.name.c_str()) == 0) {
        std::cout << ": removed";
      } else if (errno == EBUSY) {
        std::cout << ": now in use, kept";
      } else if (errno != ENOENT) {
        std::cout << ": cannot remove it: " << std::strerror(errno);
        all = false;
      }
    }
    std::cout << "\n";
  }
  return all;
}

int Where(const std::vector<std::string>& argv) {
  bool clean = false;
  for (const std::string& arg : argv) {
    if (arg != "--clean") return UsageError("where takes no arguments but --clean, not '" + arg + "'");
    clean = true;
  }
  std::string error;
  if (Prefix::Get(&error) == nullptr) return Fail(error);
  const std::string schedule = ScheduleFileName();
  std::string schedule_host, temp_host;
  const bool schedule_ok = ResolvePath(schedule, &schedule_host);
  const bool temp_ok = ResolvePath(kTempDirectory, &temp_host);
  std::cout << "schedule file:       " << schedule << "  (" << (schedule_ok ? schedule_host : "no such drive")
            << ")\n";
  std::cout << "temporary directory: " << kTempDirectory << "  (" << (temp_ok ? temp_host : "no such drive")
            << ")\n";
  // kxconvert's temporary file goes where _tempnam puts it: c:\temp, or the first fallback
  // directory this user may write when c:\temp is not one.
  std::string chosen, chosen_host;
  const bool have_temp = TempnamDirectory(kTempDirectory, &chosen, &chosen_host);
  const int temp_error = errno;
  const bool fallback = have_temp && chosen != kTempDirectory;
  if (fallback) std::cout << "temporary file goes: " << chosen_host << "  (c:\\temp cannot take it)\n";
  bool cleaned = ListTemporaryFiles(kTempDirectory, clean);
  if (fallback) cleaned = ListTemporaryFiles(chosen, clean) && cleaned;

  struct stat a, b;
  if (!schedule_ok || stat(HostDirectoryOf(schedule_host).c_str(), &a) != 0) {
    std::cout << "warning: the schedule file's directory does not exist\n";
  } else if (have_temp && stat(chosen_host.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
    std::cout << "warning: the schedule file and " << (fallback ? chosen_host : std::string("the temporary directory"))
              << " are on different file systems: kxconvert's move will fail (exit status 1)\n";
  }
  // kxconvert needs both the file and a temporary directory this user may write; without them
  // it stops with 255 and says nothing, so the reasons are told here.
  if (schedule_ok && stat(HostDirectoryOf(schedule_host).c_str(), &a) == 0) {
    if (stat(schedule_host.c_str(), &a) != 0) {
      std::cout << "warning: the schedule file does not exist: kxconvert will fail (exit status 255)\n";
    } else if (!S_ISREG(a.st_mode)) {
      std::cout << "warning: the schedule file is " << kNotARegularFile
                << ": kxconvert will refuse it (exit status 255)\n";
    }
  }
  if (!temp_ok || stat(temp_host.c_str(), &b) != 0) {
    std::cout << "warning: the temporary directory does not exist";
  } else if (access(temp_host.c_str(), W_OK | X_OK) != 0) {
    std::cout << "warning: " << kTempDirectory << " is not writable by this user (" << std::strerror(errno) << ")";
  } else {
    return cleaned ? 0 : 1;
  }
  if (fallback) {
    std::cout << ": kxconvert puts its temporary file in " << chosen_host << " instead\n";
  } else {
    std::cout << ": no fallback directory is writable either (" << std::strerror(temp_error)
              << "): kxconvert will fail (exit status 255)\n";
  }
  return cleaned ? 0 : 1;
}

int Sample(const std::vector<std::string>& argv, bool show_progress) {
  Arguments args;
  std::string error;
  if (!ParseArguments(argv, {"entries", "paths", "seed"}, &args, &error)) return UsageError(error);
  std::uint64_t entries = 3, paths = 2, seed = 1;
  for (const auto& [name, value] : args.options) {
    std::optional<std::uint64_t> n = ParseNumber(value);
    if (!n) return UsageError("--" + name + " needs a number, not '" + value + "'");
    if (name == "entries") entries = *n;
    if (name == "paths") paths = *n;
    if (name == "seed") seed = *n;
  }
  if (entries > 65535) return UsageError("--entries is at most 65535 (the count is 16 bits)");
  if (paths > 0xFFFFFFFFu) return UsageError("--paths is at most 4294967295");
  if (args.operands.size() != 1) return UsageError("sample takes one FILE");
  const std::string& file = args.operands[0];
  std::string host, reason;
  if (!CheckWritableFile(file, &host, &reason)) return FailFile(file, reason);
  // Written beside FILE and renamed over it at the end: an interrupted or failed sample leaves
  // the old file as it was.
  FileReplacement replacement;
  if (!replacement.Begin(host, ".kxsched", &reason)) return FailFile(file, reason);
  errno = 0;
  fstream* out = new fstream(replacement.TemporaryPath().c_str(), ios::out | ios::binary);
  if (out->fail()) {
    const int error = errno;
    delete out;
    return FailFile(file, ErrnoText(error, "cannot create it"));
  }
  CFileObjectStream output(out, kChainByteOrder);
  SampleSource source(static_cast<unsigned int>(entries), static_cast<unsigned int>(paths), seed);
  ScheduleStreamSink sink(output, ScheduleLayout::kOld);
  ProgressLine line(show_progress);
  auto written_bytes = [out] {
    const std::streamoff at = out->tellp();
    return at < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(at);
  };
  // The share done counts path records, or entries when they have none.
  const double records = static_cast<double>(entries) * static_cast<double>(paths > 0 ? paths : 1);
  auto report = [&](const ScheduleField& field) {
    if (!line.Due() || field.entry < 0) return;
    const double done = static_cast<double>(field.entry) * static_cast<double>(paths > 0 ? paths : 1) +
                        static_cast<double>(field.path > 0 ? field.path : 0);
    line.Draw(written_bytes(), std::nullopt, records > 0 ? done / records : 0);
  };
  ReportingSink<ScheduleStreamSink, decltype(report)> reporting(sink, report);
  errno = 0;
  bool written = WalkSchedule(source, reporting);
  output.Flush(kFlushAfterWrite);
  written = written && output.Ok();
  const std::uint64_t total = written_bytes();
  if (written) {
    out->close();  // the chain later deletes the closed stream
    written = !out->fail();
  }
  const int write_error = errno;
  line.Finish(total, written);
  if (!written) return FailFile(file, "cannot write it: " + ErrnoText(write_error, "the write failed"));
  if (!replacement.Commit(&reason)) return FailFile(file, "cannot move the sample over it: " + reason);
  return 0;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  // A file over the process's size limit is told as "File too large", not a signal's end.
  std::signal(SIGXFSZ, SIG_IGN);
  os_time_toolkit toolkit;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("missing command");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return WithOutputWritten("kxsched", 0);
  }
  if (IsVersionSwitch(command)) return PrintVersion("kxsched");
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return WithOutputWritten("kxsched", 0);
    }
  }
  // Only the long commands take --quiet.
  bool quiet = false;
  if (command == "convert" || command == "sample") {
    std::erase_if(args, [&quiet](const std::string& a) {
      const bool is_quiet = a == "--quiet" || a == "-q";
      quiet = quiet || is_quiet;
      return is_quiet;
    });
  }
  const bool show_progress = !quiet && isatty(STDERR_FILENO) == 1;
  int status;
  if (command == "dump") {
    status = Dump(args);
  } else if (command == "check") {
    status = Check(args);
  } else if (command == "diff") {
    status = Diff(args);
  } else if (command == "convert") {
    status = Convert(args, show_progress);
  } else if (command == "where") {
    status = Where(args);
  } else if (command == "sample") {
    status = Sample(args, show_progress);
  } else {
    return UsageError("unknown command '" + command + "'");
  }
  return WithOutputWritten("kxsched", status);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxsched", [argc, argv] { return ToolMain(argc, argv); });
}
