// kxsched: looks at, checks, converts and makes schedule files.
//
//   kxsched dump [--layout old|new] FILE     every field as JSON, in either layout
//   kxsched check [--layout old|new] FILE    0 when well-formed; else 1, with offset and field
//   kxsched diff OLD NEW                     the fields whose bytes differ; 0 same, 1 different
//   kxsched convert [--quiet] IN OUT         the converter's copy, OUT replaced whole or not at all
//   kxsched where [--clean]                  the schedule file, temporary directory and temporary
//                                            files of kxconvert (--clean: remove the abandoned ones)
//   kxsched sample [--entries N] [--paths N] [--seed S] [--quiet] FILE
//
// convert and sample show a progress line on standard error while it is a terminal. The options
// of each command are the table in Table().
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
#include "platform/files/host_walk.h"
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
#include "tools/tool_options.h"
#include "tools/tool_output.h"
#include "tools/tool_schedule.h"
#include "tools/tool_text.h"
#include "tools/tool_version.h"
#include "toolkit/os_time_toolkit.h"

namespace {

const ToolTable& Table();

int Fail(const std::string& message) {
  std::cerr << "kxsched: " << message << "\n";
  return 1;
}

// "kxsched: FILE: reason", the one form of every failure about a file.
int FailFile(const std::string& file, const std::string& reason) {
  std::cerr << "kxsched: " << file << ": " << reason << "\n";
  return 1;
}

int UsageError(const std::string& message) { return ToolUsageError(Table(), message); }

// The layout --layout names, old unless given; false when it names none.
bool LayoutOf(const ToolArguments& args, ScheduleLayout* layout) {
  *layout = ScheduleLayout::kOld;
  const std::optional<std::string> value = args.Value("layout");
  if (!value || *value == "old") return true;
  if (*value == "new") {
    *layout = ScheduleLayout::kNew;
    return true;
  }
  return false;
}

// Tells why FILE could not be read as a schedule file.
void TellUnread(const std::string& file, const ScheduleReading& r, bool hint) {
  if (r.result == ScheduleReadResult::kCannotRead) {
    FailFile(file, r.reason);
    return;
  }
  FailFile(file, NotWellFormedText(file, r, hint ? std::string("; try --layout ") + LayoutName(OtherLayout(r.layout)) : ""));
}

// Reads FILE into `sink` for dump and diff, which take either layout: the one asked for (old
// when none is), else the other one when the file reads whole in it, which is said on standard
// error. A file that reads in the first layout with bytes left over, and whole in the other,
// is read in the other. Nothing, after telling why, when it reads in neither.
template <class Sink>
std::optional<ScheduleReading> ReadEither(const std::string& file, ScheduleLayout first, bool asked, Sink* sink) {
  const ScheduleReading r = ReadScheduleFile(file, first, *sink);
  if (r.result == ScheduleReadResult::kCannotRead) {
    TellUnread(file, r, false);
    return std::nullopt;
  }
  if (r.Whole() || (asked && r.result == ScheduleReadResult::kRead)) return r;
  Sink other_sink;
  const ScheduleReading other = ReadScheduleFile(file, OtherLayout(first), other_sink);
  if (other.Whole()) {
    *sink = std::move(other_sink);
    std::cerr << "kxsched: warning: " << file << ": "
              << (r.result == ScheduleReadResult::kRead ? "has bytes left over in the " : "is not well-formed in the ")
              << LayoutName(first) << " layout; read in the " << LayoutName(other.layout) << " layout\n";
    return other;
  }
  if (r.result == ScheduleReadResult::kRead) return r;
  TellUnread(file, r, false);
  return std::nullopt;
}

int Dump(const ToolArguments& args) {
  ScheduleLayout layout;
  if (!LayoutOf(args, &layout)) return UsageError("--layout must be old or new, not '" + *args.Value("layout") + "'");
  JsonSink sink;
  const std::string& file = args.Operands()[0];
  const std::optional<ScheduleReading> r = ReadEither(file, layout, args.Has("layout"), &sink);
  if (!r) return 1;
  // Which layout was read comes first, then the fields.
  JsonSink::Json out = {{"layout", LayoutName(r->layout)}};
  for (const auto& [key, value] : sink.Result().items()) out[key] = value;
  std::cout << out.dump(2) << "\n";
  return 0;
}

int Check(const ToolArguments& args) {
  ScheduleLayout layout;
  if (!LayoutOf(args, &layout)) return UsageError("--layout must be old or new, not '" + *args.Value("layout") + "'");
  const std::string& file = args.Operands()[0];
  ScheduleNullSink sink;
  const ScheduleReading r = ReadScheduleFile(file, layout, sink);
  if (r.result != ScheduleReadResult::kRead) {
    TellUnread(file, r, true);
    return 1;
  }
  std::cout << file << ": well-formed in the " << LayoutName(layout) << " layout, " << r.consumed << " bytes";
  if (r.size != kUnknownBytesAvailable && r.size > r.consumed) {
    std::cout << " (" << r.size - r.consumed << " bytes after the last entry are not part of it)";
  }
  std::cout << "\n";
  return 0;
}

// The whole of a readable host file.
bool Slurp(const std::string& host, std::string* bytes) {
  std::ifstream in(host, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// diff's statuses, as cmp and diff give them.
constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

int Diff(const ToolArguments& args) {
  struct Side {
    const std::string& file;
    ScheduleLayout layout;
    SpanSink sink;
    std::string bytes;
  } sides[] = {{args.Operands()[0], ScheduleLayout::kOld, {}, {}}, {args.Operands()[1], ScheduleLayout::kNew, {}, {}}};
  for (Side& side : sides) {
    const std::optional<ScheduleReading> r = ReadEither(side.file, side.layout, false, &side.sink);
    if (!r) return kTrouble;
    side.layout = r->layout;
    std::string host, reason;
    if (!HostPathOf(side.file, &host, &reason)) return FailFile(side.file, reason), kTrouble;
    errno = 0;
    if (!Slurp(host, &side.bytes)) return FailFile(side.file, ErrnoText(errno, "cannot read it")), kTrouble;
  }
  const FieldChanges changes =
      ChangedFields(sides[0].bytes, sides[0].sink.Spans(), sides[1].bytes, sides[1].sink.Spans());
  std::cout << "--- " << sides[0].file << " (" << LayoutName(sides[0].layout) << " layout)\n"
            << "+++ " << sides[1].file << " (" << LayoutName(sides[1].layout) << " layout)\n";
  for (const std::string& line : changes.lines) std::cout << line << "\n";
  if (changes.lines.empty()) {
    std::cout << "no field takes other bytes in NEW than in OLD\n";
  } else if (!changes.values_differ) {
    std::cout << "the same schedule: only widened values take other bytes, and hold the same numbers\n";
  }
  return changes.values_differ ? kDifferent : kSame;
}

std::optional<std::uint64_t> FileSize(const ReadableFile& file) {
  struct stat st;
  if (fstat(file.Descriptor(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

int Convert(const ToolArguments& args, bool show_progress) {
  const std::string& in = args.Operands()[0];
  const std::string& out = args.Operands()[1];
  std::string in_host, out_host, reason;
  ReadableFile from;
  if (!OpenReadableFile(in, &in_host, &from, &reason)) return FailFile(in, reason);
  if (!CheckWritableFile(out, &out_host, &reason)) return FailFile(out, reason);
  // The new file is written beside OUT and renamed over it, so OUT is replaced whole or not
  // at all.
  FileReplacement replacement;
  if (!replacement.Begin(out_host, ".kxsched", &reason)) return FailFile(out, reason);
  const std::string& temp = replacement.TemporaryPath();
  ScheduleFailure failure;
  const std::optional<std::uint64_t> total = FileSize(from);
  ProgressLine line(show_progress);
  ConvertProgress progress;
  if (show_progress) {
    progress = [&](std::uint64_t read) {
      if (line.Due()) line.Draw(read, total, total && *total > 0 ? static_cast<double>(read) / *total : 0);
    };
  }
  errno = 0;
  const bool converted = ConvertOpenFile(from.Descriptor(), temp, &failure, progress) == 0;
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

// Lists kxconvert's temporary files in `dir`; with `clean`, removes this user's own kind of
// them (OwnTemporaryFileOwner) that no running process holds. Another user's file in the
// prefix's directory is named with its owner and kept; in a fallback directory such as /tmp
// only this user's own files are listed. False when one could not be removed.
bool ListTemporaryFiles(const std::string& dir, bool clean) {
  std::vector<TemporaryFileEntry> files;
  if (!ListTemporaryFiles(dir.c_str(), kTempPrefix, &files)) {
    const int error = errno;
    std::cout << "temporary files:     none (" << dir << ": "
              << (error == EACCES && !HostWalkRefusal().empty() ? HostWalkRefusal() : std::strerror(error)) << ")\n";
    return true;
  }
  if (dir != kTempDirectory) std::erase_if(files, [](const TemporaryFileEntry& file) { return !file.own; });
  if (files.empty()) std::cout << "temporary files:     none" << (dir == kTempDirectory ? "" : " in " + dir) << "\n";
  bool all = true;
  for (const TemporaryFileEntry& file : files) {
    std::cout << "temporary file:      " << file.name << "  " << file.size << " bytes, "
              << (file.held ? "in use by a running conversion" : "left by a run that ended");
    if (!file.own) std::cout << ", owned by " << DescribeUser(file.owner);
    if (clean && !file.held && !file.own) {
      std::cout << ": not this user's, kept";
    } else if (clean && !file.held) {
      if (RemoveUnheldTemporaryFile(file.name.c_str()) == 0) {
        std::cout << ": removed";
      } else if (errno == EBUSY) {
        std::cout << ": now in use, kept";
      } else if (errno == EACCES && !HostWalkRefusal().empty()) {
        std::cout << ": cannot remove it: " << HostWalkRefusal();
        all = false;
      } else if (errno != ENOENT) {
        std::cout << ": cannot remove it: " << std::strerror(errno);
        all = false;
      }
    }
    std::cout << "\n";
  }
  return all;
}

// A warning of `where`, which still exits 0: on standard error, as every tool warns.
std::ostream& Warn() { return std::cerr << "kxsched: warning: "; }

int Where(const ToolArguments& args) {
  const bool clean = args.Has("clean");
  std::string error;
  if (Prefix::Get(&error) == nullptr) return Fail(error);
  std::string schedule;
  if (const LONG failed = ScheduleFileName(&schedule); failed != ERROR_SUCCESS) {
    return Fail("cannot read where the schedule file is: " + ScheduleFileNameFailure(failed));
  }
  std::string schedule_host, temp_host, schedule_why, temp_why;
  const bool schedule_ok = HostPathOf(schedule, &schedule_host, &schedule_why);
  // A drive that is not there, or whose link is not followed (named with its owner).
  if (!schedule_ok && HostWalkRefusal().empty()) schedule_why = "no such drive";
  const bool temp_ok = HostPathOf(kTempDirectory, &temp_host, &temp_why);
  if (!temp_ok && HostWalkRefusal().empty()) temp_why = "no such drive";
  std::cout << "schedule file:       " << schedule << "  (" << (schedule_ok ? schedule_host : schedule_why) << ")\n";
  std::cout << "temporary directory: " << kTempDirectory << "  (" << (temp_ok ? temp_host : temp_why) << ")\n";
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
    Warn() << "the schedule file's directory does not exist\n";
  } else if (have_temp && stat(chosen_host.c_str(), &b) == 0 && a.st_dev != b.st_dev) {
    Warn() << "the schedule file and " << (fallback ? chosen_host : std::string("the temporary directory"))
              << " are on different file systems: kxconvert's move will fail (exit status 1)\n";
  }
  // kxconvert needs both the file and a temporary directory this user may write; without them
  // it stops with 255 and says nothing, so the reasons are told here.
  if (schedule_ok && stat(HostDirectoryOf(schedule_host).c_str(), &a) == 0) {
    if (stat(schedule_host.c_str(), &a) != 0) {
      Warn() << "the schedule file does not exist: kxconvert will fail (exit status 255)\n";
    } else if (!S_ISREG(a.st_mode)) {
      Warn() << "the schedule file is " << kNotARegularFile
                << ": kxconvert will refuse it (exit status 255)\n";
    }
  }
  if (!temp_ok || stat(temp_host.c_str(), &b) != 0) {
    Warn() << "the temporary directory does not exist";
  } else if (access(temp_host.c_str(), W_OK | X_OK) != 0) {
    Warn() << "" << kTempDirectory << " is not writable by this user (" << std::strerror(errno) << ")";
  } else {
    return cleaned ? 0 : 1;
  }
  if (fallback) {
    std::cerr << ": kxconvert puts its temporary file in " << chosen_host << " instead\n";
  } else {
    std::cerr << ": no fallback directory is writable either (" << std::strerror(temp_error)
              << "): kxconvert will fail (exit status 255)\n";
  }
  return cleaned ? 0 : 1;
}

int Sample(const ToolArguments& args, bool show_progress) {
  std::uint64_t entries = 3, paths = 2, seed = 1;
  for (const auto& [name, value] : {std::pair{"entries", &entries}, std::pair{"paths", &paths}, std::pair{"seed", &seed}}) {
    const std::optional<std::string> text = args.Value(name);
    if (!text) continue;
    std::optional<std::uint64_t> n = ParseNumber(*text);
    if (!n) return UsageError(std::string("--") + name + " needs a number, not '" + *text + "'");
    *value = *n;
  }
  if (entries > 65535) return UsageError("--entries is at most 65535 (the count is 16 bits)");
  if (paths > 0xFFFFFFFFu) return UsageError("--paths is at most 4294967295");
  const std::string& file = args.Operands()[0];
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
  ReportingSink<decltype(sink), decltype(report)> reporting(sink, report);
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

const ToolTable& Table() {
  static const ToolTable table{
      .name = "kxsched",
      .commands =
          {
              {.name = "dump",
               .operands = "FILE",
               .help = "Prints every field of a schedule file as JSON, after \"layout\", the layout it was read\n"
                       "in (strings as text when printable, else as {\"hex\": ...}). The layout is old unless\n"
                       "given; a file that is not well-formed in it but is in the other one is read in\n"
                       "that, with a warning.\n",
               .options = {{.name = "layout", .value = "old|new", .help = "the layout to read first (default old)"},
                           {.name = "json", .help = "JSON output (the only form; accepted for scripts)"}},
               .min_operands = 1,
               .max_operands = 1},
              {.name = "check",
               .operands = "FILE",
               .help = "Exits with 0 when the file is well-formed in the layout; otherwise prints the byte\n"
                       "offset and the field where reading failed and exits with 1.\n",
               .options = {{.name = "layout", .value = "old|new", .help = "the layout to check (default old)"}},
               .min_operands = 1,
               .max_operands = 1},
              {.name = "diff",
               .operands = "OLD NEW",
               .help = "Reads OLD (old layout, else new) and NEW (new layout, else old), names the layout\n"
                       "of each in two lines (--- OLD, +++ NEW), then prints, field by field, those whose\n"
                       "bytes differ: the field, then its size, offset and bytes in OLD and in NEW (at\n"
                       "most 16 bytes each). Exits with 0 when the two hold the same schedule (every\n"
                       "field the same, a widened value the same number in either width), 1 when they\n"
                       "differ, 2 when a file cannot be read or is not well-formed in either layout.\n",
               .min_operands = 2,
               .max_operands = 2},
              {.name = "convert",
               .operands = "IN OUT",
               .help = "Converts IN (old layout) into OUT (new layout) as kxconvert does, without the\n"
                       "registry; OUT is replaced whole, or left as it was when anything fails.\n",
               .options = {{.name = "quiet", .letter = 'q', .help = "no progress line"}},
               .min_operands = 2,
               .max_operands = 2},
              {.name = "where",
               .help = "Shows the schedule file and the temporary directory that kxconvert would use,\n"
                       "and warns (on standard error) when the file or a directory does not exist, when\n"
                       "the file is not a regular file, when the temporary directory is not writable by\n"
                       "this user (the temporary file then goes to the first writable one of $TMP,\n"
                       "$TMPDIR, /tmp and the current directory, which is shown), or when the file and\n"
                       "that directory are on different file systems (the move would fail). It lists\n"
                       "kxconvert's temporary files there (in a fallback directory, this user's own):\n"
                       "those in use by a running conversion, and those left by runs that were killed.\n",
               .options = {{.name = "clean", .help = "remove the temporary files of runs that were killed"}}},
              {.name = "sample",
               .operands = "FILE",
               .help = "Writes a sample schedule file in the old layout.\n",
               .options = {{.name = "entries", .value = "N", .help = "entries, at most 65535 (default 3)"},
                           {.name = "paths", .value = "N", .help = "path records of each entry (default 2)"},
                           {.name = "seed", .value = "S", .help = "seed of the values (default 1)"},
                           {.name = "quiet", .letter = 'q', .help = "no progress line"}},
               .min_operands = 1,
               .max_operands = 1},
          },
      .description = "Looks at, checks, converts and makes schedule files.\n",
      .epilogue =
          "convert and sample write a temporary file beside OUT or FILE and rename it over it at\n"
          "the end, so an interrupted run leaves the old file. Only a regular file (or a name where\n"
          "nothing is) is replaced, keeping its owner and mode; a new file is made 0644 less the\n"
          "umask; a device, FIFO, socket or symbolic link is refused (\"not a regular file\").\n"
          "While they work, a progress line on standard error shows the bytes done, the rate and\n"
          "the time left, when standard error is a terminal.\n"
          "\n"
          "FILE, IN and OUT are host paths, paths relative to the current directory, or drive\n"
          "paths (c:\\...) of the prefix $KESTRIX_PREFIX.\n"
          "\n"
          "A file that cannot be used is told in one line on standard error, 'kxsched: FILE:\n"
          "reason', with the system's reason (No such file or directory, Is a directory,\n"
          "Permission denied, No space left on device, ...); warnings begin 'kxsched: warning:'.\n"
          "\n"
          "Exit status: 0 success (check: the file is well-formed; diff: the same schedule);\n"
          "1 failure: a file that cannot be read or written, a file that is not well-formed, a\n"
          "refused conversion (OUT then unchanged), or for diff files that differ; 2 a usage\n"
          "error, or for diff a file that cannot be read as a schedule file.\n"};
  return table;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  // A file over the process's size limit is told as "File too large", not a signal's end.
  std::signal(SIGXFSZ, SIG_IGN);
  // A warning on standard error must not flush standard output on its way: a write that fails
  // there (a full disk) is told at the end with its own reason, not one a later call left.
  std::cerr.tie(nullptr);
  ToolArguments args;
  if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
  os_time_toolkit toolkit;
  const std::string& command = args.CommandName();
  const bool show_progress = !args.Has("quiet") && isatty(STDERR_FILENO) == 1;
  int status = 1;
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
  }
  return WithOutputWritten("kxsched", status);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxsched", [argc, argv] { return ToolMain(argc, argv); });
}
