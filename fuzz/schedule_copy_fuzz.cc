// Converts arbitrary bytes as a schedule file, as kxconvert does (ConvertFile into a second
// file). Nothing may crash or allocate beyond what the input can hold; the copy must accept
// exactly the inputs that the old-layout check accepts; and every accepted input must become a
// file that reads back in the new layout as the same number of fields, with nothing after its
// last entry and exactly two bytes more per path record than the old file's entries took.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "convert/convert.h"
#include "convert/schedule_layout.h"
#include "convert/schedule_stream.h"
#include "platform/crt/classic_fstream.h"
#include "toolkit/os_time_toolkit.h"

namespace {

struct Walked {
  bool ok = false;
  std::uint64_t consumed = 0;
  ScheduleCountingSink sink;
};

Walked Walk(const std::string& file, ScheduleLayout layout) {
  Walked w;
  CScheduleInputStream input(new fstream(file.c_str(), ios::in | ios::nocreate | ios::binary));
  if (!input.Good()) std::abort();
  ScheduleStreamSource source(input, layout);
  w.ok = WalkSchedule(source, w.sink);
  w.consumed = source.Consumed();
  return w;
}

std::string gDirectory;

void RemoveDirectory() {
  std::error_code ec;
  std::filesystem::remove_all(gDirectory, ec);
}

}  // namespace

// Each run frees the converter's two 256 KiB file buffers; AddressSanitizer's default
// quarantine would keep hundreds of runs' worth of them and reach the fuzzer's memory limit
// without a single byte leaked.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kx-fuzz-copy.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  gDirectory = templ;
  std::atexit(RemoveDirectory);
  setenv("KESTRIX_PREFIX", (gDirectory + "/prefix").c_str(), 1);
  static os_time_toolkit toolkit;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = gDirectory + "/in.sts";
  const std::string out = gDirectory + "/out.sts";
  {
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
  }
  const int result = ConvertFile(in, out);
  const Walked old_walk = Walk(in, ScheduleLayout::kOld);
  if ((result == 0) != old_walk.ok) std::abort();  // the copy and the check disagree
  if (result != 0) return 0;

  const Walked new_walk = Walk(out, ScheduleLayout::kNew);
  if (!new_walk.ok) std::abort();
  struct stat st {};
  if (stat(out.c_str(), &st) != 0) std::abort();
  const std::uint64_t out_size = static_cast<std::uint64_t>(st.st_size);
  if (new_walk.consumed != out_size) std::abort();  // bytes after the last entry were copied
  if (new_walk.sink.fields != old_walk.sink.fields || new_walk.sink.widened != old_walk.sink.widened) std::abort();
  if (out_size != old_walk.consumed + 2 * old_walk.sink.widened) std::abort();
  if (old_walk.consumed > size) std::abort();
  return 0;
}
