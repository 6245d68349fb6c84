// kxconvert: rewrites the schedule file in place, old layout to new.
//
// No arguments, no output; --help (or -h, /?) and --version print and exit 0 without
// converting, any other argument is ignored. The new file gets the schedule file's owner, group, permission
// bits and ACL before it replaces it. Exit status: 0 converted and the schedule file replaced;
// 1 converted but the temporary file could not be moved over the schedule file (it keeps the
// new data); -1 (255) not converted, the schedule file untouched and the temporary file
// removed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/schedule_location.h"
#include "platform/crt/crt.h"
#include "platform/crt/file_protection.h"
#include "platform/crt/temp_file.h"
#include "platform/files/files.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_toolkit.h"
#include "tools/tool_version.h"

namespace {

constexpr int kConverted = 0;
constexpr int kNotMoved = 1;
constexpr int kNotConverted = -1;

constexpr char kUsage[] =
    "Usage: kxconvert\n"
    "       kxconvert --help | -h | /? | --version\n"
    "\n"
    "Rewrites the schedule file of the old layout in the new layout, in place, and prints\n"
    "nothing. The file is found through the registry of the prefix ($KESTRIX_PREFIX, else\n"
    "$HOME/.kestrix), under HKLM\\SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion:\n"
    "  InstallPath   the install directory (default c:\\progra~1\\kestrix)\n"
    "  ScheduleFile  the file's name, joined to the install directory with one\n"
    "                backslash (default schedule.sts)\n"
    "The new layout is written into a temporary file in c:\\temp, given the schedule file's\n"
    "owner, group, mode and ACL, flushed to disk and renamed over the schedule file. The\n"
    "schedule file must be a regular file; a file already in the new layout is refused.\n"
    "\n"
    "Exit status: 0 converted and replaced; 1 converted but not moved over the schedule file\n"
    "(the new data stays in the temporary file); 255 not converted, the file unchanged and\n"
    "the temporary file removed. 'kxsched where' lists temporary files left by killed runs,\n"
    "and 'kxsched where --clean' removes them.\n";

// A request for the usage text: the long form, the short one, or the DOS one.
bool IsHelpSwitch(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

// --help or --version among the arguments: the answer's exit status; nothing otherwise, and
// the conversion runs.
std::optional<int> AnswerQuestion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsHelpSwitch(arg)) {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (IsVersionSwitch(arg)) return PrintVersion("kxconvert");
  }
  return std::nullopt;
}

// The whole run: --help and --version, or the conversion.
int Run(int argc, char** argv) {
  if (std::optional<int> answered = AnswerQuestion(argc, argv)) return *answered;
  os_time_toolkit toolkit;
  os_time::default_format("%T");
  os_date::default_format("%m/%d/%Y");

  const std::string schedule = ScheduleFileName();

  char* name = _tempnam(kTempDirectory, kTempPrefix);
  if (name == nullptr) return kNotConverted;
  gTmpFileName = name;
  std::free(name);
  // Held while this process runs, so that 'kxsched where' tells it from one a killed run left.
  if (HoldTemporaryFile(gTmpFileName.c_str()) != 0) {
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }

  // A failed conversion leaves nothing of value in the temporary file: it goes, so that a
  // full disk is as free afterwards as before.
  if (Convert(schedule) != 0 || CopyFileProtection(schedule.c_str(), gTmpFileName.c_str()) != 0) {
    RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }
  // The name must still be the file written; otherwise what the rename would move is not ours.
  if (!TemporaryFileIntact(gTmpFileName.c_str())) return kNotConverted;
  // The rename replaces the schedule file in one step and never copies across file systems;
  // write-through also makes the directory entry durable before we report success.
  if (!MoveFileExA(gTmpFileName.c_str(), schedule.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return kNotMoved;
  }
  return kConverted;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception&) {
    // Memory running out (or anything else thrown) is one more way not to convert: still no
    // output, and the temporary file, if one was made, goes.
    if (!gTmpFileName.empty()) RemoveTemporaryFile(gTmpFileName.c_str());
    return kNotConverted;
  }
}
