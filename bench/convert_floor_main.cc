// kx_convert_floor FROM TO: the floor scripts/bench-convert measures kxconvert against, the
// same conversion of an old-layout schedule file written as plainly as C++ allows.
//
// Why it is the same work: it decodes every field (big-endian integers, strings, the zone
// flag), makes every check kxconvert makes (entry and path counts that the rest of the file
// can hold, a zone flag of 00000000 or 01010101, times and dates that exist, a file that ends
// inside a field, a file already in the new layout), widens the one 16-bit value of each path
// record to 32 bits, re-encodes every field and replaces TO durably as kxconvert replaces the
// schedule file: a new file beside it, written, flushed to disk, given FROM's permission bits,
// renamed over TO, and the directory flushed. Its output is byte for byte kxconvert's (the
// object-stream bools are written back as 0 or 1, as the stream does).
//
// Why it is a floor: both files go through 1 MiB buffers; every fixed-size field is one load
// (or store) of its width from the buffer and a byte swap, a group of fields that always comes
// together (an address before its text, a time and date) costs one bound check, and only a
// string's bytes take a copy of variable length. There are no calls per field.
//
// Exit status 0 on success; 1 with a message naming the byte offset otherwise (TO unchanged).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/os_date.h"

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
// The longest field: a string's length and 65535 bytes.
constexpr std::size_t kLongestField = 2 + 65535;
constexpr std::uint64_t kMinEntryBytes = 92;
constexpr std::uint64_t kMinPathRecordBytes = 50;
// Fixed parts: an address before its text (protocol, address, net number, text length); a time
// of day; a time and date (zone flag, time of day, day).
constexpr std::size_t kAddressHead = 2 + 8 + 4 + 2;
constexpr std::size_t kTimeBytes = 2 + 2 + 2 + 4;
constexpr std::size_t kStampBytes = 4 + kTimeBytes + 4;

static_assert(std::endian::native == std::endian::little, "the floor swaps for a little-endian host");

inline std::uint16_t Swap(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t Swap(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t Swap(std::uint64_t v) { return __builtin_bswap64(v); }

bool ReadFull(int fd, unsigned char* to, std::size_t room, std::size_t* got) {
  *got = 0;
  while (*got < room) {
    ssize_t n = read(fd, to + *got, room - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

class Input {
 public:
  Input(int fd, std::uint64_t size) : m_fd(fd), m_size(size), m_buf(kBufferBytes) {
    m_p = m_end = m_buf.data();
  }

  // Whether `n` more bytes can be loaded; refills the buffer when they are not all in it.
  bool Need(std::size_t n) { return static_cast<std::size_t>(m_end - m_p) >= n || Refill(n); }

  template <typename T>
  T Load() {
    T v;
    std::memcpy(&v, m_p, sizeof v);
    m_p += sizeof v;
    return Swap(v);
  }
  const unsigned char* Take(std::size_t n) {
    const unsigned char* at = m_p;
    m_p += n;
    return at;
  }

  std::uint64_t Consumed() const { return m_base + static_cast<std::uint64_t>(m_p - m_buf.data()); }
  std::uint64_t Left() const { return m_size - Consumed(); }

 private:
  [[gnu::noinline]] bool Refill(std::size_t n) {
    const std::size_t kept = static_cast<std::size_t>(m_end - m_p);
    m_base += static_cast<std::uint64_t>(m_p - m_buf.data());
    std::memmove(m_buf.data(), m_p, kept);
    std::size_t got = 0;
    if (!ReadFull(m_fd, m_buf.data() + kept, m_buf.size() - kept, &got)) return false;
    m_p = m_buf.data();
    m_end = m_p + kept + got;
    return kept + got >= n;
  }

  int m_fd;
  std::uint64_t m_size;
  std::vector<unsigned char> m_buf;
  unsigned char* m_p;
  unsigned char* m_end;
  std::uint64_t m_base = 0;  // file offset of m_buf[0]
};

class Output {
 public:
  // With fd < 0 nothing is written (the walk of a file as the new layout, which only checks).
  explicit Output(int fd) : m_fd(fd), m_buf(fd >= 0 ? kBufferBytes : kLongestField) {
    m_q = m_buf.data();
    m_limit = m_q + m_buf.size();
  }

  void Room(std::size_t n) {
    if (static_cast<std::size_t>(m_limit - m_q) < n) Drain();
  }
  template <typename T>
  void Store(T v) {
    v = Swap(v);
    std::memcpy(m_q, &v, sizeof v);
    m_q += sizeof v;
  }
  void Put(const unsigned char* from, std::size_t n) {
    std::memcpy(m_q, from, n);
    m_q += n;
  }
  bool Finish() {
    Drain();
    return m_ok && (m_fd < 0 || fsync(m_fd) == 0);
  }

 private:
  [[gnu::noinline]] void Drain() {
    const unsigned char* from = m_buf.data();
    while (m_fd >= 0 && m_ok && from < m_q) {
      ssize_t n = write(m_fd, from, static_cast<std::size_t>(m_q - from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) m_ok = false;
      else from += n;
    }
    m_q = m_buf.data();
  }

  int m_fd;
  std::vector<unsigned char> m_buf;
  unsigned char* m_q;
  unsigned char* m_limit;
  bool m_ok = true;
};

// One walk of a file: old layout (the widened value read as 16 bits, written as 32) or new
// layout (read as 32 bits).
class Converter {
 public:
  Converter(Input& in, Output& out, bool new_layout) : m_in(in), m_out(out), m_new(new_layout) {}

  bool File() {
    if (!String()) return false;
    if (!m_in.Need(4 + 2)) return Ends();
    const auto number = m_in.Load<std::uint32_t>();
    const auto entries = m_in.Load<std::uint16_t>();
    m_out.Room(4 + 2);
    m_out.Store(number);
    m_out.Store(entries);
    if (entries > m_in.Left() / kMinEntryBytes) return Fail("entry count too large");
    for (unsigned e = 0; e < entries; ++e) {
      if (!Entry()) return false;
    }
    return true;
  }
  const char* Reason() const { return m_reason; }
  std::uint64_t Paths() const { return m_paths; }

 private:
  bool Fail(const char* reason) {
    m_reason = reason;
    return false;
  }
  bool Ends() { return Fail("the file ends inside a field"); }

  template <typename T>
  bool Copy() {
    if (!m_in.Need(sizeof(T))) return Ends();
    m_out.Room(sizeof(T));
    m_out.Store(m_in.Load<T>());
    return true;
  }
  // The object stream's bool: an unsigned int, written back as 1 or 0.
  bool Bool() {
    if (!m_in.Need(4)) return Ends();
    m_out.Room(4);
    m_out.Store<std::uint32_t>(m_in.Load<std::uint32_t>() != 0 ? 1 : 0);
    return true;
  }
  // The string's bytes after its length (already loaded and stored).
  bool Text(std::uint16_t length) {
    if (!m_in.Need(length)) return Ends();
    m_out.Room(length);
    m_out.Put(m_in.Take(length), length);
    return true;
  }
  bool String() {
    if (!m_in.Need(2)) return Ends();
    const auto length = m_in.Load<std::uint16_t>();
    m_out.Room(2);
    m_out.Store(length);
    return Text(length);
  }
  bool Address() {
    if (!m_in.Need(kAddressHead)) return Ends();
    const auto protocol = m_in.Load<std::uint16_t>();
    const auto address = m_in.Load<std::uint64_t>();
    const auto netnum = m_in.Load<std::uint32_t>();
    const auto length = m_in.Load<std::uint16_t>();
    m_out.Room(kAddressHead);
    m_out.Store(protocol);
    m_out.Store(address);
    m_out.Store(netnum);
    m_out.Store(length);
    return Text(length);
  }
  // A time of day, once Need() has covered it.
  bool Time() {
    const auto h = m_in.Load<std::uint16_t>();
    const auto m = m_in.Load<std::uint16_t>();
    const auto s = m_in.Load<std::uint16_t>();
    const auto us = m_in.Load<std::uint32_t>();
    if (h > 23 || m > 59 || s > 59 || us > 999999) return Fail("no such time");
    m_out.Store(h);
    m_out.Store(m);
    m_out.Store(s);
    m_out.Store(us);
    return true;
  }
  bool TimeAndDate() {
    if (!m_in.Need(kStampBytes)) return Ends();
    m_out.Room(kStampBytes);
    std::uint32_t zone;
    std::memcpy(&zone, m_in.Take(4), 4);
    if (zone != 0 && zone != 0x01010101) return Fail("bad zone flag");
    m_out.Put(reinterpret_cast<const unsigned char*>(&zone), 4);
    if (!Time()) return false;
    const auto day = m_in.Load<std::uint32_t>();
    if (static_cast<long>(day) < m_minDay || static_cast<long>(day) > m_maxDay) return Fail("no such date");
    m_out.Store(day);
    return true;
  }
  bool Window() {
    if (!m_in.Need(2 * kTimeBytes)) return Ends();
    m_out.Room(2 * kTimeBytes);
    return Time() && Time();
  }
  bool PathRecord() {
    if (!String() || !Address()) return false;
    if (!m_in.Need(4)) return Ends();
    const auto pairs = m_in.Load<std::uint32_t>();
    m_out.Room(4);
    m_out.Store(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      if (!String() || !String()) return false;
    }
    if (!Bool()) return false;
    const std::size_t widened = m_new ? 4 : 2;
    if (!m_in.Need(widened + 2 + 2)) return Ends();
    const std::uint32_t value = m_new ? m_in.Load<std::uint32_t>() : m_in.Load<std::uint16_t>();
    const auto first = m_in.Load<std::uint16_t>();
    const auto second = m_in.Load<std::uint16_t>();
    m_out.Room(4 + 2 + 2);
    m_out.Store(value);
    m_out.Store(first);
    m_out.Store(second);
    ++m_paths;
    return TimeAndDate();
  }
  bool Entry() {
    if (!Address() || !Address()) return false;
    constexpr std::size_t kNumbers = 3 * 8 + 4 * 2 + 4;
    if (!m_in.Need(kNumbers)) return Ends();
    m_out.Room(kNumbers);
    for (int i = 0; i < 3; ++i) m_out.Store(m_in.Load<std::uint64_t>());
    for (int i = 0; i < 4; ++i) m_out.Store(m_in.Load<std::uint16_t>());
    const auto times = m_in.Load<std::uint32_t>();
    m_out.Store(times);
    for (std::uint32_t i = 0; i < times; ++i) {
      if (!TimeAndDate()) return false;
    }
    if (!m_in.Need(4)) return Ends();
    const auto windows = m_in.Load<std::uint32_t>();
    m_out.Room(4);
    m_out.Store(windows);
    for (std::uint32_t i = 0; i < windows; ++i) {
      if (!Window()) return false;
    }
    if (!m_in.Need(4)) return Ends();
    const auto paths = m_in.Load<std::uint32_t>();
    m_out.Room(4);
    m_out.Store(paths);
    if (paths > m_in.Left() / kMinPathRecordBytes) return Fail("path count too large");
    for (std::uint32_t p = 0; p < paths; ++p) {
      if (!PathRecord()) return false;
    }
    return Copy<std::uint32_t>() && Copy<std::uint32_t>() && Copy<std::uint32_t>() && Bool();
  }

  Input& m_in;
  Output& m_out;
  const bool m_new;
  const char* m_reason = "";
  std::uint64_t m_paths = 0;
  const long m_minDay = os_date::min_julian_day();
  const long m_maxDay = os_date::max_julian_day();
};

// Whether FROM, read whole as the old layout with `left` bytes after its last entry, is in
// truth already in the new layout: two bytes per path record left over, and the whole file
// reads as the new layout with nothing after it.
bool AlreadyConverted(const char* from, std::uint64_t size, std::uint64_t left, std::uint64_t paths) {
  if (paths == 0 || left != 2 * paths) return false;
  int fd = open(from, O_RDONLY);
  if (fd < 0) return false;
  Input in(fd, size);
  Output none(-1);
  Converter walk(in, none, true);
  const bool whole = walk.File() && in.Left() == 0;
  close(fd);
  return whole;
}

int Refuse(const char* what, const char* reason, std::uint64_t at) {
  std::fprintf(stderr, "kx_convert_floor: %s: %s at byte %llu\n", what, reason,
               static_cast<unsigned long long>(at));
  return 1;
}

int Error(const std::string& what) {
  std::fprintf(stderr, "kx_convert_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kx_convert_floor FROM TO\n");
    return 2;
  }
  const std::string from = argv[1], to = argv[2];
  const std::string::size_type slash = to.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  int in = open(from.c_str(), O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return Error(from);
  if (!S_ISREG(st.st_mode)) return Refuse(from.c_str(), "not a regular file", 0);
  std::string temp = to + ".floor-XXXXXX";
  int out = mkstemp(temp.data());
  if (out < 0) return Error(temp);

  Input reader(in, static_cast<std::uint64_t>(st.st_size));
  Output writer(out);
  Converter converter(reader, writer, false);
  bool converted = converter.File();
  const char* reason = converter.Reason();
  if (converted && AlreadyConverted(from.c_str(), static_cast<std::uint64_t>(st.st_size), reader.Left(),
                                    converter.Paths())) {
    converted = false;
    reason = "already in the new layout";
  }
  close(in);
  if (!converted) {
    unlink(temp.c_str());
    return Refuse(from.c_str(), reason, reader.Consumed());
  }
  if (!writer.Finish() || fchmod(out, st.st_mode & 07777) != 0 || close(out) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return Error(temp);
  }
  if (rename(temp.c_str(), to.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return Error(to);
  }
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0 || fsync(d) != 0) return Error(dir);
  close(d);
  return 0;
}
