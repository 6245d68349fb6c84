// The schedule conversion: the old layout of a schedule file copied into the new one.
//
// gTmpFileName is the full name of the temporary file that receives the new layout; main fills
// it before calling Convert and then moves it over the schedule file.
//
// Convert(schedule) converts the schedule file into gTmpFileName and returns 0 when every field
// was read, every field written, and the file flushed to disk; -1 otherwise (a file that cannot
// be opened or is not a regular file, a truncated, damaged or already converted file, a full
// disk). It never writes the schedule file; on failure whatever was written stays under the
// temporary name (kxconvert then removes it).
//
// A file counts as already converted when its old-layout reading succeeds but stops exactly two
// bytes per path record before the end, and the whole file reads as the new layout with
// nothing left over. A new-layout file with bytes after its last entry, and one without path
// records (whose two layouts are the same bytes), are not recognised that way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert/schedule_stream.h"

extern std::string gTmpFileName;

int Convert(const std::string& schedule);

// Converts the file named `from` (old layout) into the file named `to` (created or truncated,
// new layout) and flushes `to` to disk: 0 or -1 as Convert. `failure`, when given, says where
// the input was refused (empty for a failure to open or write). `progress`, when given, is
// called now and then during the copy with the number of bytes read from `from` so far.
using ConvertProgress = std::function<void(std::uint64_t bytes_read)>;
int ConvertFile(const std::string& from, const std::string& to, ScheduleFailure* failure = nullptr,
                const ConvertProgress& progress = {});
// The same from the regular file open for reading as `from_fd` (at offset 0), which stays open
// and the caller's: the converter reads the very file it later replaces.
int ConvertOpenFile(int from_fd, const std::string& to, ScheduleFailure* failure = nullptr,
                    const ConvertProgress& progress = {});
