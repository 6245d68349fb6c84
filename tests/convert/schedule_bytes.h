// Schedule files built byte by byte for tests.
//
// A plain model of every field of a schedule file and its bytes in the old and the new layout,
// written here with nothing but shifts, so that what the converter writes can be compared with
// bytes made without the library's streams. Encode also records where chosen fields begin
// (Bytes::marks), so that a test can damage exactly one field:
//   "header text", "header number", "entry count", "end" (the byte after the last entry);
//   per entry i: "eI" (its first byte), "eI.first address", "eI.time-date list" (its count),
//   "eI.tJ" (element J), "eI.time-window list", "eI.wJ", "eI.path count", "eI.entry flag";
//   per path record k of entry i: "eI.pK", "eI.pK.path transformation", "eI.pK.pairs" (the
//   pair list's count), "eI.pK.xform flag", "eI.pK.widened value", "eI.pK.path time stamp".
// Inside a time and date: the zone flag at +0, hours +4, minutes +6, seconds +8, microseconds
// +10, Julian day +14; inside a time window: hours +0, minutes +2, seconds +4, microseconds +6,
// the end at +10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxtest::sched {

struct Address {
  std::uint16_t protocol = 1;
  std::uint64_t address = 0;
  std::uint32_t net = 0;
  std::string path;
};

struct Time {
  std::uint16_t hours = 0, minutes = 0, seconds = 0;
  std::uint32_t micros = 0;
};

struct Stamp {
  bool utc = false;
  Time time;
  std::uint32_t julian_day = 2440588;  // 1970-01-01
};

struct Window {
  Time start, end;
};

struct XForm {
  Address address;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::uint32_t flag = 1;
};

struct PathRecord {
  std::string text;
  XForm xform;
  std::uint16_t widened = 0;
  std::uint16_t first = 0, second = 0;
  Stamp stamp;
};

struct Entry {
  Address first, second;
  std::uint64_t wide[3] = {0, 0, 0};
  std::uint16_t narrow[4] = {0, 0, 0, 0};
  std::vector<Stamp> times;
  std::vector<Window> windows;
  std::vector<PathRecord> paths;
  std::int32_t first_signed = 0, second_signed = 0;
  std::uint32_t value = 0;
  std::uint32_t flag = 0;
};

struct Schedule {
  std::string header;
  std::uint32_t number = 0;
  std::vector<Entry> entries;
};

enum class Layout { kOld, kNew };

// Offsets within a time and date and within a time window.
inline constexpr std::size_t kStampHours = 4, kStampMinutes = 6, kStampSeconds = 8, kStampMicros = 10,
                             kStampJulianDay = 14, kStampBytes = 18;
inline constexpr std::size_t kTimeMinutes = 2, kTimeSeconds = 4, kTimeMicros = 6, kWindowEnd = 10;

struct Bytes {
  std::string data;
  std::map<std::string, std::size_t> marks;

  std::size_t At(const std::string& mark) const { return marks.at(mark); }
  // Overwrites bytes at a mark (plus an offset) with big-endian `value` of `width` bytes.
  void Put(const std::string& mark, std::size_t offset, std::uint64_t value, int width) {
    std::size_t at = At(mark) + offset;
    for (int i = width - 1; i >= 0; --i, value >>= 8) data[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  }
};

class Writer {
 public:
  explicit Writer(Bytes* out) : out_(out) {}
  void Mark(const std::string& name) { out_->marks[name] = out_->data.size(); }
  void Uint(std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out_->data += static_cast<char>((value >> shift) & 0xff);
  }
  void U16(std::uint16_t v) { Uint(v, 2); }
  void U32(std::uint32_t v) { Uint(v, 4); }
  void U64(std::uint64_t v) { Uint(v, 8); }
  void Text(const std::string& s) {
    U16(static_cast<std::uint16_t>(s.size()));
    out_->data += s;
  }
  void AddressOf(const Address& a) {
    U16(a.protocol);
    U64(a.address);
    U32(a.net);
    Text(a.path);
  }
  void TimeOf(const Time& t) {
    U16(t.hours);
    U16(t.minutes);
    U16(t.seconds);
    U32(t.micros);
  }
  void StampOf(const Stamp& s) {
    out_->data.append(4, s.utc ? '\x01' : '\x00');
    TimeOf(s.time);
    U32(s.julian_day);
  }

 private:
  Bytes* out_;
};

inline Bytes Encode(const Schedule& schedule, Layout layout) {
  Bytes bytes;
  Writer w(&bytes);
  w.Mark("header text");
  w.Text(schedule.header);
  w.Mark("header number");
  w.U32(schedule.number);
  w.Mark("entry count");
  w.U16(static_cast<std::uint16_t>(schedule.entries.size()));
  for (std::size_t i = 0; i < schedule.entries.size(); ++i) {
    const Entry& e = schedule.entries[i];
    const std::string en = "e" + std::to_string(i);
    w.Mark(en);
    w.Mark(en + ".first address");
    w.AddressOf(e.first);
    w.AddressOf(e.second);
    for (std::uint64_t v : e.wide) w.U64(v);
    for (std::uint16_t v : e.narrow) w.U16(v);
    w.Mark(en + ".time-date list");
    w.U32(static_cast<std::uint32_t>(e.times.size()));
    for (std::size_t j = 0; j < e.times.size(); ++j) {
      w.Mark(en + ".t" + std::to_string(j));
      w.StampOf(e.times[j]);
    }
    w.Mark(en + ".time-window list");
    w.U32(static_cast<std::uint32_t>(e.windows.size()));
    for (std::size_t j = 0; j < e.windows.size(); ++j) {
      w.Mark(en + ".w" + std::to_string(j));
      w.TimeOf(e.windows[j].start);
      w.TimeOf(e.windows[j].end);
    }
    w.Mark(en + ".path count");
    w.U32(static_cast<std::uint32_t>(e.paths.size()));
    for (std::size_t k = 0; k < e.paths.size(); ++k) {
      const PathRecord& p = e.paths[k];
      const std::string pn = en + ".p" + std::to_string(k);
      w.Mark(pn);
      w.Text(p.text);
      w.Mark(pn + ".path transformation");
      w.AddressOf(p.xform.address);
      w.Mark(pn + ".pairs");
      w.U32(static_cast<std::uint32_t>(p.xform.pairs.size()));
      for (const auto& [source, target] : p.xform.pairs) {
        w.Text(source);
        w.Text(target);
      }
      w.Mark(pn + ".xform flag");
      w.U32(p.xform.flag);
      w.Mark(pn + ".widened value");
      if (layout == Layout::kOld) {
        w.U16(p.widened);
      } else {
        w.U32(p.widened);
      }
      w.U16(p.first);
      w.U16(p.second);
      w.Mark(pn + ".path time stamp");
      w.StampOf(p.stamp);
    }
    w.U32(static_cast<std::uint32_t>(e.first_signed));
    w.U32(static_cast<std::uint32_t>(e.second_signed));
    w.U32(e.value);
    w.Mark(en + ".entry flag");
    w.U32(e.flag);
  }
  w.Mark("end");
  return bytes;
}

inline std::size_t PathRecordCount(const Schedule& schedule) {
  std::size_t n = 0;
  for (const Entry& e : schedule.entries) n += e.paths.size();
  return n;
}

// A schedule that uses every field: texts with bytes outside ASCII (a NUL among them), both
// zone flags, widened values FF FF and 00 01, extreme times and numbers, an entry without path
// records or list elements, and one with an empty header-like text everywhere.
inline Schedule Example() {
  Schedule s;
  s.header = std::string("Zeitplan \xe4\xf6\xfc \xff\x80", 15) + std::string("\0end", 4);
  s.number = 0xDEADBEEF;

  Entry full;
  full.first = {1, (std::uint64_t{10} << 24) | 1, 0xFFFFFF00, ""};
  full.second = {3, 0, 0, "\\\\server\\freigabe \xe9\xe8"};
  full.wide[0] = 0xFFFFFFFFFFFFFFFFull;
  full.wide[1] = 0x0102030405060708ull;
  full.wide[2] = 0;
  full.narrow[0] = 0xFFFF;
  full.narrow[1] = 0x8000;
  full.narrow[2] = 1;
  full.narrow[3] = 0;
  full.times = {{false, {23, 59, 59, 999999}, 2459662}, {true, {0, 0, 0, 0}, 2440588}};
  full.windows = {{{8, 0, 0, 0}, {17, 30, 0, 0}}, {{22, 15, 30, 500}, {6, 0, 0, 999999}}};
  PathRecord first;
  first.text = "c:\\daten\\\xc3\xa4rger.dat";
  first.xform.address = {4, 7, 9, "tdu name"};
  first.xform.pairs = {{"C:/daten/", "D:/sicher/\xfc/"}, {"", ""}};
  first.xform.flag = 1;
  first.widened = 0xFFFF;
  first.first = 0x1234;
  first.second = 0xFFFF;
  first.stamp = {true, {12, 34, 56, 123456}, 2462197};
  PathRecord second;
  second.text = "";
  second.xform.address = {0, 0, 0, ""};
  second.xform.flag = 0;
  second.widened = 1;
  second.first = 0;
  second.second = 0;
  second.stamp = {false, {0, 0, 0, 0}, 2451545};
  full.paths = {first, second};
  full.first_signed = -1;
  full.second_signed = 0x7FFFFFFF;
  full.value = 0xCAFEBABE;
  full.flag = 1;

  Entry empty;  // path count 0, empty lists, zeroes everywhere
  empty.first = {0, 0, 0, ""};
  empty.second = {0, 0, 0, ""};

  s.entries = {full, empty, full};
  return s;
}

// Damage to one field of Example()'s old-layout bytes that no converter may accept, with the
// field where reading must stop (empty: anywhere) and a part of the reason given.
struct Damage {
  const char* what;
  const char* mark;
  std::size_t offset;
  std::uint64_t value;
  int width;
  const char* field;   // DescribeField of where reading stopped
  const char* reason;  // a part of the reason
};

inline const Damage kDamages[] = {
    {"entry count too large", "entry count", 0, 0xFFFF, 2, "entry count", "larger than the rest"},
    {"entry count one more", "entry count", 0, 4, 2, "entry 3: first address", "ends"},
    {"path count huge", "e0.path count", 0, 0xFFFFFFFF, 4, "entry 0: path count", "larger than the rest"},
    {"path count one more", "e0.path count", 0, 3, 4, "", ""},
    {"time list huge", "e0.time-date list", 0, 0xFFFFFFFF, 4, "entry 0: time-date list", ""},
    {"window list huge", "e0.time-window list", 0, 0x7FFFFFFF, 4, "entry 0: time-window list", ""},
    {"pair list huge", "e0.p0.pairs", 0, 0xFFFFFFFF, 4, "entry 0, path 0: path transformation", ""},
    {"text longer than the file", "e0.p0", 0, 0xFFFF, 2, "entry 0, path 0: path text", "ends"},
    {"zone flag 00 00 00 01", "e0.p0.path time stamp", 0, 0x00000001, 4, "entry 0, path 0: path time stamp",
     "zone flag"},
    {"zone flag 02 02 02 02", "e0.t0", 0, 0x02020202, 4, "entry 0: time-date list", "zone flag"},
    {"zone flag 01 01 01 00", "e2.p1.path time stamp", 0, 0x01010100, 4, "entry 2, path 1: path time stamp",
     "zone flag"},
    {"hours 24", "e0.p0.path time stamp", kStampHours, 24, 2, "entry 0, path 0: path time stamp",
     "no such time"},
    {"minutes 60", "e0.t1", kStampMinutes, 60, 2, "entry 0: time-date list", "no such time"},
    {"seconds 60", "e0.p1.path time stamp", kStampSeconds, 60, 2, "entry 0, path 1: path time stamp",
     "no such time"},
    {"microseconds 1000000", "e0.p0.path time stamp", kStampMicros, 1000000, 4,
     "entry 0, path 0: path time stamp", "no such time"},
    {"window start hours 24", "e0.w0", 0, 24, 2, "entry 0: time-window list", "no such time"},
    {"window end minutes 60", "e0.w1", kWindowEnd + kTimeMinutes, 60, 2,
     "entry 0: time-window list", "no such time"},
    {"window microseconds 1000000", "e2.w0", kTimeMicros, 1000000, 4, "entry 2: time-window list",
     "no such time"},
    {"julian day past the calendar", "e0.p0.path time stamp", kStampJulianDay, 0xFFFFFFFF, 4,
     "entry 0, path 0: path time stamp", "no such time or date"},
};

}  // namespace kxtest::sched
