#include "convert/convert.h"

#include "platform/classic_fstream.h"
#include "platform/crt_io.h"
#include "stream/file_object_stream.h"

std::string gTmpFileName;

namespace {

// The classic open modes of the two files.
constexpr int kReadExisting = ios::in | ios::nocreate | ios::binary;  // 0xA1
constexpr int kWriteNew = ios::out | ios::binary;                     // 0x82

// Writes the file's data through to the disk, so that the rename that follows can never leave
// a name on a file whose contents were lost.
bool FlushToDisk(const std::string& name) {
  int fd = _open(name.c_str(), _O_RDONLY);
  if (fd < 0) return false;
  bool flushed = _commit(fd) == 0;
  return _close(fd) == 0 && flushed;
}

}  // namespace

int ConvertFile(const std::string& from, const std::string& to, ScheduleFailure* failure) {
  fstream* in = new fstream(from.c_str(), kReadExisting);
  fstream* out = new fstream(to.c_str(), kWriteNew);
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
    CFileObjectStream output(out, kChainByteOrder);
    if (!input.Good() || !output.Good()) return -1;
    ScheduleStreamSource source(input, ScheduleLayout::kOld);
    ScheduleStreamSink sink(output, ScheduleLayout::kNew);
    copied = WalkSchedule(source, sink);
    if (!copied && failure != nullptr) *failure = source.Failure();
    output.Flush(kFlushAfterWrite);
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
