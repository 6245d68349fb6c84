// How the tools read a schedule file to look at it (kxsched dump, check and diff, kxconvert
// --verbose): one walk of the file in one layout into a sink, which tells whether the file could
// be read, whether it is well-formed in that layout and how much of it the walk took, and the
// one text that says why a file is not well-formed. Nothing is printed here. Single-threaded;
// the walk reads the file once and keeps nothing.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ios>
#include <string>

#include "convert/schedule_layout.h"
#include "convert/schedule_stream.h"
#include "platform/crt/classic_fstream.h"
#include "tools/tool_files.h"

enum class ScheduleReadResult { kRead, kCannotRead, kNotWellFormed };

struct ScheduleReading {
  ScheduleReadResult result = ScheduleReadResult::kCannotRead;
  ScheduleLayout layout = ScheduleLayout::kOld;
  std::uint64_t consumed = 0;  // bytes the walk took
  std::uint64_t size = 0;      // bytes the file holds, or kUnknownBytesAvailable
  ScheduleFailure failure;     // where, when not well-formed
  std::string reason;          // why, when it cannot be read
  // Well-formed, and nothing left after the last entry.
  bool Whole() const {
    return result == ScheduleReadResult::kRead && (size == kUnknownBytesAvailable || size == consumed);
  }
};

const char* LayoutName(ScheduleLayout layout);
ScheduleLayout OtherLayout(ScheduleLayout layout);

// Walks FILE (a path in any of the library's forms) in `layout` into `sink`.
template <class Sink>
ScheduleReading ReadScheduleFile(const std::string& file, ScheduleLayout layout, Sink& sink) {
  ScheduleReading r;
  r.layout = layout;
  std::string host;
  ReadableFile opened;
  if (!OpenReadableFile(file, &host, &opened, &r.reason)) return r;
  errno = 0;
  fstream* in = new fstream();
  in->attach(opened.Descriptor(), ios::in | ios::binary);
  if (in->fail()) {
    const int error = errno;
    delete in;
    r.reason = ErrnoText(error, "cannot open it");
    return r;
  }
  CScheduleInputStream input(in);
  // The file buffer throws when the host refuses a read (an I/O error); that is told, not fatal.
  try {
    r.size = input.TopAdapter()->BytesAvailable();
    ScheduleStreamSource source(input, layout);
    if constexpr (requires { sink.Attach(&source); }) sink.Attach(&source);
    if (!WalkSchedule(source, sink)) {
      r.failure = source.Failure();
      r.result = ScheduleReadResult::kNotWellFormed;
      return r;
    }
    r.consumed = source.Consumed();
  } catch (const std::ios_base::failure& e) {
    r.reason = e.code().value() != 0 ? e.code().message() : std::string("cannot read it");
    return r;
  }
  r.result = ScheduleReadResult::kRead;
  return r;
}

// "not a well-formed schedule file in the old layout: at byte offset 12, entry 0: first
// address: REASON", and "; well-formed in the new layout" when FILE reads whole in the other
// one (`hint`, when given, follows that: "; try --layout new").
std::string NotWellFormedText(const std::string& file, const ScheduleReading& reading, const std::string& hint = "");
