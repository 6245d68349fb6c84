// The schedule file's layout, in one place.
//
// A schedule file is a plain sequence of values with no marks: a header (text, number, entry
// count), then entry-count entries, each with two addresses, three 64-bit and four 16-bit
// values, a times-and-dates list, a daily-window list, a path count, that many path
// records, two signed values, a 32-bit value and a flag. A path record is a text, a path
// transformation, the widened value, two 16-bit values and a time stamp. The two layouts differ
// only in the widened value: 16 bits in the old layout, 32 bits in the new one.
//
// WalkSchedule takes every field, in file order, from a Source and hands it at once to a Sink,
// so that copying (stream to stream), checking, dumping and generating sample files share this
// one description. A Source provides
//   bool Take(const ScheduleField&, T&)            for every field type below,
//   bool TakeCount(const ScheduleField&, C&, min)  a count whose items take at least `min` bytes,
//   bool TakeWidened(const ScheduleField&, unsigned int&),
// and a Sink provides bool Put(const ScheduleField&, const T&) and
// bool PutWidened(const ScheduleField&, unsigned int). A false answer from either ends the walk
// with false. The values a walk hands over are its own and are reused from one entry and path
// record to the next: a Source assigns each value whole (the stream's extraction does), so a
// value never carries anything over from the one before, and no record costs an allocation of
// its own.
//
// A Source and Sink that both offer bool TakeElement(const ScheduleField&, T&) and
// bool PutElement(const ScheduleField&, const T&) get the two lists of an entry element by
// element instead of whole: the list's u32 count with Take/Put of an unsigned int under the
// list's field, then each element under the same field. No list is then held in memory, however
// many elements it has; the bytes passed are the same.
#pragma once

#include <concepts>
#include <cstdint>
#include <list>
#include <string>

#include "toolkit/os_time_and_date.h"
#include "types/qor_address.h"
#include "types/time_date.h"
#include "types/time_window.h"
#include "types/xform_path.h"

enum class ScheduleLayout { kOld, kNew };

// Which field a walk is at: its name, and the entry and path record it belongs to (-1 for none).
struct ScheduleField {
  const char* name;
  long entry;
  long path;
};

// The fewest bytes an entry and a path record take in the stream (old layout), used to refuse
// counts that the rest of a file cannot hold.
inline constexpr std::uint64_t kMinEntryBytes = 92;
inline constexpr std::uint64_t kMinPathRecordBytes = 50;

template <class Source, class Sink, typename T>
bool PassField(Source& in, Sink& out, const ScheduleField& field, T& value) {
  return in.Take(field, value) && out.Put(field, value);
}

template <class Source, class Sink, typename T>
concept ElementWise = requires(Source& in, Sink& out, const ScheduleField& field, T& value) {
  { in.TakeElement(field, value) } -> std::same_as<bool>;
  { out.PutElement(field, value) } -> std::same_as<bool>;
};

template <class Source, class Sink, typename T>
bool PassList(Source& in, Sink& out, const ScheduleField& field, std::list<T>& list) {
  if constexpr (ElementWise<Source, Sink, T>) {
    unsigned int count = 0;
    if (!PassField(in, out, field, count)) return false;
    // One element at a time, each read over the one before.
    T element;
    for (unsigned int i = 0; i < count; ++i) {
      if (!in.TakeElement(field, element) || !out.PutElement(field, element)) return false;
    }
    return true;
  } else {
    return PassField(in, out, field, list);
  }
}

// The values of a walk that own memory, kept from one entry and path record to the next.
struct ScheduleWalkValues {
  std::string text;
  CXFormPath xform{true};
  os_time_and_date stamp;
  CQORAddress first_address{0}, second_address{0};
  std::list<CTimeDate> times;
  std::list<CTimeWindow> windows;
};

template <class Source, class Sink>
bool WalkPathRecord(Source& in, Sink& out, long entry, long path, ScheduleWalkValues& values) {
  std::string& text = values.text;
  CXFormPath& xform = values.xform;
  unsigned int widened = 0;
  unsigned short first = 0, second = 0;
  os_time_and_date& stamp = values.stamp;
  if (!PassField(in, out, {"path text", entry, path}, text) ||
      !PassField(in, out, {"path transformation", entry, path}, xform)) {
    return false;
  }
  const ScheduleField widened_field{"widened value", entry, path};
  if (!in.TakeWidened(widened_field, widened) || !out.PutWidened(widened_field, widened)) return false;
  return PassField(in, out, {"first path 16-bit value", entry, path}, first) &&
         PassField(in, out, {"second path 16-bit value", entry, path}, second) &&
         PassField(in, out, {"path time stamp", entry, path}, stamp);
}

template <class Source, class Sink>
bool WalkEntry(Source& in, Sink& out, long entry, ScheduleWalkValues& values) {
  CQORAddress& first_address = values.first_address;
  CQORAddress& second_address = values.second_address;
  std::uint64_t wide[3] = {0, 0, 0};
  unsigned short narrow[4] = {0, 0, 0, 0};
  std::list<CTimeDate>& times = values.times;
  std::list<CTimeWindow>& windows = values.windows;
  unsigned int paths = 0;
  static constexpr const char* kWideNames[3] = {"first 64-bit value", "second 64-bit value",
                                                "third 64-bit value"};
  static constexpr const char* kNarrowNames[4] = {"first 16-bit value", "second 16-bit value",
                                                  "third 16-bit value", "fourth 16-bit value"};
  if (!PassField(in, out, {"first address", entry, -1}, first_address) ||
      !PassField(in, out, {"second address", entry, -1}, second_address)) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!PassField(in, out, {kWideNames[i], entry, -1}, wide[i])) return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (!PassField(in, out, {kNarrowNames[i], entry, -1}, narrow[i])) return false;
  }
  const ScheduleField count_field{"path count", entry, -1};
  if (!PassList(in, out, {"time-date list", entry, -1}, times) ||
      !PassList(in, out, {"time-window list", entry, -1}, windows) ||
      !in.TakeCount(count_field, paths, kMinPathRecordBytes) || !out.Put(count_field, paths)) {
    return false;
  }
  for (unsigned int p = 0; p < paths; ++p) {
    if (!WalkPathRecord(in, out, entry, static_cast<long>(p), values)) return false;
  }
  int first_signed = 0, second_signed = 0;
  unsigned int value = 0;
  bool flag = false;
  return PassField(in, out, {"first signed value", entry, -1}, first_signed) &&
         PassField(in, out, {"second signed value", entry, -1}, second_signed) &&
         PassField(in, out, {"entry 32-bit value", entry, -1}, value) &&
         PassField(in, out, {"entry flag", entry, -1}, flag);
}

// Walks a whole file: the header, then every entry. Whatever follows the last entry is not
// taken.
template <class Source, class Sink>
bool WalkSchedule(Source& in, Sink& out) {
  std::string text;
  unsigned int number = 0;
  unsigned short entries = 0;
  const ScheduleField count_field{"entry count", -1, -1};
  if (!PassField(in, out, {"header text", -1, -1}, text) ||
      !PassField(in, out, {"header number", -1, -1}, number) ||
      !in.TakeCount(count_field, entries, kMinEntryBytes) || !out.Put(count_field, entries)) {
    return false;
  }
  ScheduleWalkValues values;
  for (unsigned int e = 0; e < entries; ++e) {
    if (!WalkEntry(in, out, static_cast<long>(e), values)) return false;
  }
  return true;
}
