// kx_convert_floor FROM TO: the plainest converter of an old-layout schedule file that still
// does kxconvert's work, as the floor scripts/bench-convert measures kxconvert against. It
// reads through a 1 MiB buffer, decodes every field big-endian, applies kxconvert's checks
// (entry and path counts the rest of the file can hold, zone flags 00000000 or 01010101,
// times and dates that exist), widens the one 16-bit value of each path record to 32 bits,
// re-encodes every field into a 1 MiB write buffer and flushes the result to disk. The output
// is byte for byte kxconvert's (the object-stream bools are written back as 0 or 1, as the
// stream does). Exit status 0 on success, 1 with a message naming the byte offset otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "toolkit/os_date.h"

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::uint64_t kMinEntryBytes = 92;
constexpr std::uint64_t kMinPathRecordBytes = 50;

class Reader {
 public:
  Reader(int fd, std::uint64_t size) : m_fd(fd), m_size(size), m_buf(kBufferBytes) {}

  bool Bytes(void* out, std::size_t n) {
    auto* dst = static_cast<unsigned char*>(out);
    while (n > 0) {
      if (m_pos == m_end && !Refill()) return false;
      std::size_t take = std::min(n, m_end - m_pos);
      std::memcpy(dst, m_buf.data() + m_pos, take);
      m_pos += take;
      m_consumed += take;
      dst += take;
      n -= take;
    }
    return true;
  }
  template <typename T>
  bool Big(T& value) {
    unsigned char b[sizeof(T)];
    if (!Bytes(b, sizeof b)) return false;
    std::uint64_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    value = static_cast<T>(v);
    return true;
  }
  std::uint64_t Consumed() const { return m_consumed; }
  std::uint64_t Left() const { return m_size > m_consumed ? m_size - m_consumed : 0; }

 private:
  bool Refill() {
    ssize_t got;
    do {
      got = read(m_fd, m_buf.data(), m_buf.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    m_pos = 0;
    m_end = static_cast<std::size_t>(got);
    return true;
  }

  int m_fd;
  std::uint64_t m_size;
  std::vector<unsigned char> m_buf;
  std::size_t m_pos = 0, m_end = 0;
  std::uint64_t m_consumed = 0;
};

class Writer {
 public:
  explicit Writer(int fd) : m_fd(fd), m_buf(kBufferBytes) {}

  void Bytes(const void* data, std::size_t n) {
    auto* src = static_cast<const unsigned char*>(data);
    while (n > 0) {
      if (m_used == m_buf.size()) Drain();
      std::size_t put = std::min(n, m_buf.size() - m_used);
      std::memcpy(m_buf.data() + m_used, src, put);
      m_used += put;
      src += put;
      n -= put;
    }
  }
  template <typename T>
  void Big(T value) {
    unsigned char b[sizeof(T)];
    auto v = static_cast<std::uint64_t>(value);
    for (int i = sizeof(T) - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<unsigned char>(v);
    Bytes(b, sizeof b);
  }
  bool Finish() {
    Drain();
    return m_ok && fsync(m_fd) == 0;
  }

 private:
  void Drain() {
    std::size_t done = 0;
    while (m_ok && done < m_used) {
      ssize_t n = write(m_fd, m_buf.data() + done, m_used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) m_ok = false;
      else done += static_cast<std::size_t>(n);
    }
    m_used = 0;
  }

  int m_fd;
  std::vector<unsigned char> m_buf;
  std::size_t m_used = 0;
  bool m_ok = true;
};

class Converter {
 public:
  Converter(Reader& in, Writer& out) : m_in(in), m_out(out) {}

  bool File() {
    std::uint32_t number;
    std::uint16_t entries;
    if (!String() || !U32(number) || !U16(entries)) return false;
    if (entries > m_in.Left() / kMinEntryBytes) return Fail("entry count too large");
    for (unsigned e = 0; e < entries; ++e) {
      if (!Entry()) return false;
    }
    return true;
  }
  const char* Reason() const { return m_reason; }

 private:
  bool Fail(const char* reason) {
    m_reason = reason;
    return false;
  }
  template <typename T>
  bool Copy(T& v) {
    if (!m_in.Big(v)) return Fail("the file ends inside a field");
    m_out.Big(v);
    return true;
  }
  bool U16(std::uint16_t& v) { return Copy(v); }
  bool U32(std::uint32_t& v) { return Copy(v); }
  bool U64() {
    std::uint64_t v;
    return Copy(v);
  }
  // The object stream's bool: an unsigned int, written back as 1 or 0.
  bool Bool() {
    std::uint32_t v;
    if (!m_in.Big(v)) return Fail("the file ends inside a field");
    m_out.Big<std::uint32_t>(v != 0 ? 1 : 0);
    return true;
  }
  bool String() {
    std::uint16_t length;
    if (!U16(length)) return false;
    char text[65536];
    if (!m_in.Bytes(text, length)) return Fail("the file ends inside a field");
    m_out.Bytes(text, length);
    return true;
  }
  bool Address() {
    std::uint16_t protocol;
    std::uint32_t netnum;
    return U16(protocol) && U64() && U32(netnum) && String();
  }
  bool Time() {
    std::uint16_t h, m, s;
    std::uint32_t us;
    if (!U16(h) || !U16(m) || !U16(s) || !U32(us)) return false;
    if (h > 23 || m > 59 || s > 59 || us > 999999) return Fail("no such time");
    return true;
  }
  bool TimeAndDate() {
    unsigned char zone[4];
    if (!m_in.Bytes(zone, 4)) return Fail("the file ends inside a field");
    if (zone[0] > 1 || zone[1] != zone[0] || zone[2] != zone[0] || zone[3] != zone[0]) {
      return Fail("bad zone flag");
    }
    m_out.Bytes(zone, 4);
    std::uint32_t day;
    if (!Time() || !U32(day)) return false;
    if (static_cast<long>(day) < m_minDay || static_cast<long>(day) > m_maxDay) return Fail("no such date");
    return true;
  }
  bool PathRecord() {
    std::uint32_t pairs;
    if (!String() || !Address() || !U32(pairs)) return false;
    for (std::uint32_t i = 0; i < pairs; ++i) {
      if (!String() || !String()) return false;
    }
    std::uint16_t widened, first, second;
    if (!Bool() || !m_in.Big(widened)) return Fail("the file ends inside a field");
    m_out.Big<std::uint32_t>(widened);
    return U16(first) && U16(second) && TimeAndDate();
  }
  bool Entry() {
    std::uint16_t narrow;
    std::uint32_t count;
    if (!Address() || !Address() || !U64() || !U64() || !U64()) return false;
    for (int i = 0; i < 4; ++i) {
      if (!U16(narrow)) return false;
    }
    if (!U32(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!TimeAndDate()) return false;
    }
    if (!U32(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!Time() || !Time()) return false;
    }
    if (!U32(count)) return false;
    if (count > m_in.Left() / kMinPathRecordBytes) return Fail("path count too large");
    for (std::uint32_t p = 0; p < count; ++p) {
      if (!PathRecord()) return false;
    }
    std::uint32_t v;
    return U32(v) && U32(v) && U32(v) && Bool();
  }

  Reader& m_in;
  Writer& m_out;
  const char* m_reason = "";
  const long m_minDay = os_date::min_julian_day();
  const long m_maxDay = os_date::max_julian_day();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kx_convert_floor FROM TO\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  Reader reader(in, static_cast<std::uint64_t>(st.st_size));
  Writer writer(out);
  Converter converter(reader, writer);
  if (!converter.File()) {
    std::fprintf(stderr, "kx_convert_floor: %s at byte %llu\n", converter.Reason(),
                 static_cast<unsigned long long>(reader.Consumed()));
    return 1;
  }
  if (!writer.Finish() || close(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  close(in);
  return 0;
}
