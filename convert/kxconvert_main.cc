// kxconvert: rewrites the schedule file in place, old layout to new.
//
// No operands, no output; --help (or -h, /?) and --version print and exit 0 without
// converting, --verbose tells on standard error what was converted or why not, and any other
// argument is refused (the usage on standard error, status 1) before anything is read or
// changed. The new file gets the schedule file's owner, group, permission bits and ACL before
// it replaces it. Exit status: 0 converted and the schedule file replaced; 1 converted but the
// temporary file could not be moved over the schedule file (it keeps the new data), or a
// refused argument; -1 (255) not converted, the schedule file untouched and the temporary file
// removed.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/schedule_location.h"
#include "platform/crt/crt.h"
#include "platform/crt/crt_io.h"
#include "platform/crt/file_protection.h"
#include "platform/crt/temp_file.h"
#include "platform/files/files.h"
#include "platform/files/held_file.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_toolkit.h"
#include "platform/files/paths.h"
#include "platform/win_error.h"
#include "tools/tool_files.h"
#include "tools/tool_options.h"
#include "tools/tool_schedule.h"

namespace {

constexpr int kConverted = 0;
constexpr int kNotMoved = 1;
constexpr int kNotConverted = -1;

const ToolTable& Table() {
  static const ToolTable table{
      .name = "kxconvert",
      .commands = {{.options = {{.name = "verbose",
                                 .letter = 'v',
                                 .help = "say on standard error what was converted, or why not"}}}},
      .description =
          "Rewrites the schedule file of the old layout in the new layout, in place, and prints\n"
          "nothing. The file is found through the registry of the prefix ($KESTRIX_PREFIX, else\n"
          "$HOME/.kestrix), under HKLM\\SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion:\n"
          "  InstallPath   the install directory (default c:\\progra~1\\kestrix)\n"
          "  ScheduleFile  the file's name, joined to the install directory with one\n"
          "                backslash (default schedule.sts)\n"
          "The new layout is written into a temporary file in c:\\temp, given the schedule file's\n"
          "owner, group, mode and ACL, flushed to disk and renamed over the schedule file. The\n"
          "schedule file must be a regular file (not a link); a file already in the new layout\n"
          "is refused, and so is a file that another file replaced while it was converted.\n"
          "Any argument but those below is refused, and nothing is read or changed.\n",
      .epilogue =
          "Exit status: 0 converted and replaced; 1 converted but not moved over the schedule file\n"
          "(the new data stays in the temporary file), or an argument refused; 255 not converted,\n"
          "the file unchanged and the temporary file removed. 'kxsched where' lists temporary\n"
          "files left by killed runs, and 'kxsched where --clean' removes them.\n",
      .slash_question = true,
      .usage_status = 1,
      .usage_after_error = true};
  return table;
}

// What --verbose tells; silent otherwise.
class Teller {
 public:
  explicit Teller(bool verbose) : verbose_(verbose) {}
  void Say(const std::string& text) const {
    if (verbose_) std::fprintf(stderr, "kxconvert: %s\n", text.c_str());
  }
  bool Verbose() const { return verbose_; }

 private:
  bool verbose_;
};

std::string Bytes(const std::string& file) {
  std::string host;
  struct stat st;
  if (!ResolvePath(file, &host) || stat(host.c_str(), &st) != 0) return "?";
  return std::to_string(st.st_size);
}

// Why Convert refused the schedule file, in the words of 'kxsched check'; `write_error` is the
// errno the conversion left, for a failure of the writing side.
std::string WhyNotConverted(const std::string& schedule, int write_error) {
  ScheduleNullSink sink;
  const ScheduleReading old_reading = ReadScheduleFile(schedule, ScheduleLayout::kOld, sink);
  if (old_reading.result == ScheduleReadResult::kCannotRead) return schedule + ": " + old_reading.reason;
  if (old_reading.result == ScheduleReadResult::kNotWellFormed) {
    return schedule + ": " + NotWellFormedText(schedule, old_reading);
  }
  if (!old_reading.Whole() && ReadScheduleFile(schedule, ScheduleLayout::kNew, sink).Whole()) {
    return schedule + ": already in the new layout";
  }
  return gTmpFileName + ": cannot write the new layout: " + ErrnoText(write_error, "the write failed");
}

// The conversion, once the arguments are known.
int Run(const Teller& tell) {
  os_time_toolkit toolkit;
  os_time::default_format("%T");
  os_date::default_format("%m/%d/%Y");

  std::string schedule;
  if (const LONG failed = ScheduleFileName(&schedule); failed != ERROR_SUCCESS) {
    tell.Say("cannot read where the schedule file is: " + ScheduleFileNameFailure(failed) + "; not converted");
    return kNotConverted;
  }

  errno = 0;
  char* name = _tempnam(kTempDirectory, kTempPrefix);
  if (name == nullptr) {
    tell.Say(std::string("no temporary file could be made in ") + kTempDirectory + ": " +
             ErrnoText(errno, "no name left") + "; " + schedule + " not converted");
    return kNotConverted;
  }
  gTmpFileName = name;
  std::free(name);
  // Held while this process runs, so that 'kxsched where' tells it from one a killed run left.
  if (HoldTemporaryFile(gTmpFileName.c_str()) != 0) {
    tell.Say(gTmpFileName + ": cannot hold it: " + ErrnoText(errno, "lock refused") + "; " + schedule +
             " not converted");
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }

  // The schedule file is opened once: the conversion reads that file, its protection passes
  // on from it, and the rename replaces the name only while the name still holds it.
  std::string schedule_host, temp_host;
  HeldFile held;
  std::string why;
  if (!HostPathOf(schedule, &schedule_host, &why) || !HostPathOf(gTmpFileName, &temp_host, &why)) {
    // A drive whose link is not followed is named with its owner.
    tell.Say(schedule + ": " + (HostWalkRefusal().empty() ? std::string("names no host file") : why) +
             "; not converted");
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }
  if (const int error = held.Open(schedule_host); error != 0) {
    if (error == ELOOP) {
      tell.Say(schedule + ": a symbolic link, not the schedule file itself; not converted");
    } else if (tell.Verbose()) {
      tell.Say(WhyNotConverted(schedule, error) + "; not converted");
    }
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }

  // A failed conversion leaves nothing of value in the temporary file: it goes, so that a
  // full disk is as free afterwards as before.
  errno = 0;
  if (ConvertOpenFile(held.Descriptor(), gTmpFileName) != 0) {
    const int error = errno;
    if (tell.Verbose()) tell.Say(WhyNotConverted(schedule, error) + "; not converted");
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }
  if (const int temp = _open(gTmpFileName.c_str(), _O_RDONLY);
      temp < 0 || CopyFileProtectionOf(held.Descriptor(), temp) != 0) {
    const int error = errno;
    if (temp >= 0) _close(temp);
    tell.Say(gTmpFileName + ": cannot give it the owner, group, mode and ACL of " + schedule + ": " +
             ErrnoText(error, "refused") + "; not converted");
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  } else {
    _close(temp);
  }
  // The name must still be the file written; otherwise what the rename would move is not ours.
  if (!TemporaryFileIntact(gTmpFileName.c_str())) {
    tell.Say(gTmpFileName + ": replaced by another file while converting; " + schedule + " not converted");
    return kNotConverted;
  }
  const std::string new_bytes = tell.Verbose() ? Bytes(gTmpFileName) : std::string();
  const std::string old_bytes = tell.Verbose() ? Bytes(schedule) : std::string();
  // The rename replaces the schedule file in one step and never copies across file systems;
  // the directories are flushed after it.
  if (const int error = held.ReplaceWith(temp_host); error == ESTALE || error == EAGAIN) {
    tell.Say(schedule + (error == ESTALE ? ": replaced by another file while converting; nothing replaced"
                                         : ": other files kept taking its name while converting; " +
                                               gTmpFileName + " holds one of them") +
             ", not converted");
    RemoveTemporaryFile(gTmpFileName.c_str());  // only while the name still holds what was written
    return kNotConverted;
  } else if (error != 0) {
    tell.Say("converted " + schedule + " into " + gTmpFileName + ", but cannot move it over the schedule file: " +
             Win32ErrorText(Win32ErrorFromErrno(error)) + "; the new layout stays in " + gTmpFileName);
    return kNotMoved;
  }
  tell.Say("converted " + schedule + ": " + old_bytes + " bytes in the old layout, " + new_bytes +
           " bytes in the new layout");
  return kConverted;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  try {
    ToolArguments args;
    if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
    verbose = args.Has("verbose");
    return Run(Teller(verbose));
  } catch (const std::exception& e) {
    // Memory running out (or anything else thrown) is one more way not to convert: still no
    // output unless asked for, and the temporary file, if one was made, goes.
    if (verbose) std::fprintf(stderr, "kxconvert: not converted: %s\n", e.what());
    if (!gTmpFileName.empty()) RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }
}
