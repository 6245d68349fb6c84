#include "convert/convert.h"

#include <vector>

#include "convert/schedule_progress.h"

#include "platform/crt/classic_fstream.h"
#include "platform/crt/crt_io.h"

std::string gTmpFileName;

namespace {

// The classic open modes of the two files.
constexpr int kReadExisting = ios::in | ios::nocreate | ios::binary;  // 0xA1
constexpr int kWriteNew = ios::out | ios::binary;                     // 0x82

// The file buffer of each of the two files: large enough that reading and writing cost a
// system call per quarter mebibyte, small enough to keep the converter's memory flat.
constexpr std::size_t kFileBufferBytes = 256 * 1024;

// Opens a classic file stream that uses `buffer` as its file buffer (set before the open, the
// only time a file buffer takes one).
fstream* OpenBuffered(const std::string& name, int mode, std::vector<char>& buffer) {
  fstream* file = new fstream();
  file->rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  file->open(name.c_str(), mode);
  return file;
}

// Writes the file's data through to the disk, so that the rename that follows can never leave
// a name on a file whose contents were lost.
bool FlushToDisk(const std::string& name) {
  int fd = _open(name.c_str(), _O_RDONLY);
  if (fd < 0) return false;
  bool flushed = _commit(fd) == 0;
  return _close(fd) == 0 && flushed;
}

}  // namespace

int ConvertFile(const std::string& from, const std::string& to, ScheduleFailure* failure,
                const ConvertProgress& progress) {
  // Declared before the streams, which use them until they are destroyed.
  std::vector<char> in_buffer(kFileBufferBytes), out_buffer(kFileBufferBytes);
  fstream* in = OpenBuffered(from, kReadExisting, in_buffer);
  fstream* out = OpenBuffered(to, kWriteNew, out_buffer);
  if (in->fail() || out->fail()) {
    delete out;
    delete in;
    return -1;
  }
  bool copied = false;
  try {
    // Declared in this order so that the output stream is destroyed (and its file closed)
    // before the input stream.
    CScheduleInputStream input(in);
    CScheduleOutputStream output(out);
    if (!input.Good() || !output.Good()) return -1;
    ScheduleStreamSource source(input, ScheduleLayout::kOld);
    ScheduleStreamSink sink(output, ScheduleLayout::kNew);
    if (progress) {
      auto report = [&](const ScheduleField&) { progress(source.Consumed()); };
      ReportingSink<ScheduleStreamSink, decltype(report)> reporting(sink, report);
      copied = WalkSchedule(source, reporting);
    } else {
      copied = WalkSchedule(source, sink);
    }
    if (!copied && failure != nullptr) *failure = source.Failure();
    output.Commit();
    copied = copied && output.Ok();
  } catch (const std::exception&) {
    // Nothing the copy calls should throw once the time readers are checked; a failure here
    // (memory, a toolkit error) still only means: not converted.
    return -1;
  }
  if (!copied) return -1;
  return FlushToDisk(to) ? 0 : -1;
}

int Convert(const std::string& schedule) { return ConvertFile(schedule, gTmpFileName); }
