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

// The bytes a file in the new layout has after the last entry when read as the old layout:
// each path record's widened value is two bytes wider there.
constexpr std::uint64_t kWideningBytes = 2;

// A classic file stream that uses `buffer` as its file buffer (set before the open, the only
// time a file buffer takes one).
fstream* Buffered(std::vector<char>& buffer) {
  fstream* file = new fstream();
  file->rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  return file;
}

fstream* OpenBuffered(const std::string& name, int mode, std::vector<char>& buffer) {
  fstream* file = Buffered(buffer);
  file->open(name.c_str(), mode);
  return file;
}

fstream* AttachBuffered(int fd, int mode, std::vector<char>& buffer) {
  fstream* file = Buffered(buffer);
  file->attach(fd, mode);
  return file;
}

// Opens the schedule file for reading when it is a regular file; -1 otherwise (a FIFO, a
// device or a directory is refused at once, never waited on).
int OpenRegularFile(const std::string& name) {
  int fd = _open(name.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return -1;
  struct _stat st;
  if (_fstat(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  return fd;
}

// Writes the file's data through to the disk, so that the rename that follows can never leave
// a name on a file whose contents were lost.
bool FlushToDisk(const std::string& name) {
  int fd = _open(name.c_str(), _O_RDONLY);
  if (fd < 0) return false;
  bool flushed = _commit(fd) == 0;
  return _close(fd) == 0 && flushed;
}

// Whether the schedule file open as `fd` is already in the new layout: its old-layout reading
// (`old_read`) stopped exactly two bytes per path record before the end, and the same bytes
// read completely as the new layout, with nothing left over.
bool AlreadyConverted(int fd, const ScheduleStreamSource& old_read) {
  const std::uint64_t paths = old_read.Widened();
  if (paths == 0 || old_read.Left() == kUnknownBytesAvailable ||
      old_read.Left() / kWideningBytes != paths || old_read.Left() % kWideningBytes != 0) {
    return false;
  }
  std::vector<char> buffer(kFileBufferBytes);
  fstream* file = AttachBuffered(fd, kReadExisting, buffer);
  if (file->fail()) {
    delete file;
    return false;
  }
  CScheduleInputStream input(file);
  if (!input.Good()) return false;
  ScheduleStreamSource source(input, ScheduleLayout::kNew);
  ScheduleNullSink sink;
  return WalkSchedule(source, sink) && source.Left() == 0;
}

// The copy once both streams are open; owns them.
int Copy(int from_fd, fstream* in, fstream* out, ScheduleFailure* failure, const ConvertProgress& progress) {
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
      ReportingSink<decltype(sink), decltype(report)> reporting(sink, report);
      copied = WalkSchedule(source, reporting);
    } else {
      copied = WalkSchedule(source, sink);
    }
    if (!copied && failure != nullptr) *failure = source.Failure();
    if (copied && AlreadyConverted(from_fd, source)) {
      copied = false;
      if (failure != nullptr) {
        *failure = ScheduleFailure{"end of the last entry", source.Consumed(),
                                   "the file is already in the new layout (it reads whole as the new "
                                   "layout, and as the old one with 2 bytes per path record left over)"};
      }
    }
    output.Commit();
    copied = copied && output.Ok();
  } catch (const std::exception&) {
    // Nothing the copy calls should throw once the time readers are checked; a failure here
    // (memory, a toolkit error) still only means: not converted.
    return -1;
  }
  return copied ? 0 : -1;
}

}  // namespace

int ConvertOpenFile(int from_fd, const std::string& to, ScheduleFailure* failure, const ConvertProgress& progress) {
  // Declared before the streams, which use them until they are destroyed.
  std::vector<char> in_buffer(kFileBufferBytes), out_buffer(kFileBufferBytes);
  fstream* in = from_fd < 0 ? Buffered(in_buffer) : AttachBuffered(from_fd, kReadExisting, in_buffer);
  if (from_fd < 0) in->setstate(std::ios_base::failbit);
  fstream* out = OpenBuffered(to, kWriteNew, out_buffer);
  if (in->fail() || out->fail()) {
    delete out;
    delete in;
    return -1;
  }
  if (Copy(from_fd, in, out, failure, progress) != 0) return -1;
  return FlushToDisk(to) ? 0 : -1;
}

int ConvertFile(const std::string& from, const std::string& to, ScheduleFailure* failure,
                const ConvertProgress& progress) {
  const int from_fd = OpenRegularFile(from);
  const int converted = ConvertOpenFile(from_fd, to, failure, progress);
  if (from_fd >= 0) _close(from_fd);
  return converted;
}

int Convert(const std::string& schedule) { return ConvertFile(schedule, gTmpFileName); }
