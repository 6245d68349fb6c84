// kxconvert: converts the schedule file from the old layout to the new one in place.
//
// No arguments, no output. Exit status: 0 converted and the schedule file replaced; 1 converted
// but the temporary file could not be moved over the schedule file (it keeps the new data);
// -1 (255) not converted, the schedule file untouched.
#include <cstdlib>
#include <string>

#include "convert/convert.h"
#include "convert/schedule_location.h"
#include "platform/crt/crt.h"
#include "platform/files/files.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_toolkit.h"

namespace {

constexpr int kConverted = 0;
constexpr int kNotMoved = 1;
constexpr int kNotConverted = -1;

}  // namespace

int main() {
  os_time_toolkit toolkit;
  os_time::default_format("%T");
  os_date::default_format("%m/%d/%Y");

  const std::string schedule = ScheduleFileName();

  char* name = _tempnam(kTempDirectory, kTempPrefix);
  if (name == nullptr) return kNotConverted;
  gTmpFileName = name;
  std::free(name);

  if (Convert(schedule) != 0) return kNotConverted;
  // The rename replaces the schedule file in one step and never copies across file systems;
  // write-through also makes the directory entry durable before we report success.
  if (!MoveFileExA(gTmpFileName.c_str(), schedule.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return kNotMoved;
  }
  return kConverted;
}
