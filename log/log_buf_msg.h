// The log message record and the layout of the shared log ring.
//
// LogBufMsg is 288 bytes, the same in a process and in the ring, so every process that maps
// "KestrixLoggingBuffer" must agree on its bytes. All numbers are little-endian:
//
//   offset  size  field
//        0     4  id      signed 32-bit, assigned by the ring on write
//        4     4  level   signed 32-bit, 1 (most serious) to 3
//        8     4  code    signed 32-bit, 0 for most messages
//       12     4  date    LogBufDate: the Julian Day Number of the local date, signed 32-bit
//       16    16  time    LogBufTime: hours, minutes, seconds (unsigned 16-bit each), 2 zero
//                         bytes, microseconds (unsigned 32-bit), 4 zero bytes
//       32   256  text    up to 255 characters and a NUL
//
// A default-constructed record carries the time toolkit's default date and time and leaves
// id, level, code and text as they are (zero for a record in static or zeroed storage).
//
// LogBuf is the content of the logging segment: a 16-byte header and 250 records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

class os_date;
class os_time;

static_assert(std::endian::native == std::endian::little,
              "the shared log ring is laid out little-endian");

// Number of records in the ring, and the bytes of text a record holds (with its NUL).
constexpr int kLogBufSlots = 250;
constexpr int kLogTextSize = 256;
// A text longer than this is cut to kLogTextCut characters when a message is made.
constexpr int kLogTextMax = 255;
constexpr int kLogTextCut = 254;

struct LogBufDate {
  std::int32_t julian_day;
};

struct LogBufTime {
  std::uint16_t hours;
  std::uint16_t minutes;
  std::uint16_t seconds;
  std::uint16_t reserved0;
  std::uint32_t microseconds;
  std::uint32_t reserved1;
};

struct LogBufMsg {
  LogBufMsg();

  // The date and time fields as values of the time toolkit, and back.
  os_date Date() const;
  os_time Time() const;
  void SetDate(const os_date& date);
  void SetTime(const os_time& time);

  std::int32_t id;
  std::int32_t level;
  std::int32_t code;
  LogBufDate date;
  LogBufTime time;
  char text[kLogTextSize];
};

static_assert(sizeof(LogBufMsg) == 288);
static_assert(offsetof(LogBufMsg, date) == 12);
static_assert(offsetof(LogBufMsg, time) == 16);
static_assert(offsetof(LogBufMsg, text) == 32);

// The ring. Message id k lives in slot (k - firstId + firstSlot) mod 250, that is (k - 1) mod
// 250 with the creation values firstId 0 and firstSlot -1.
struct LogBuf {
  std::int32_t nextId;     // id the next message receives; 1 at creation
  std::int32_t writeSlot;  // slot the next message goes to; 0 at creation
  std::int32_t firstId;    // 0 at creation, never changed
  std::int32_t firstSlot;  // -1 at creation, never changed
  LogBufMsg slots[kLogBufSlots];
};

constexpr int kLogBufSize = 72016;

// The id after `id`. Ids come from shared memory and wrap as a 32-bit word rather than
// overflowing.
inline std::int32_t LogIdAfter(std::int32_t id) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + 1u);
}
// Whether id `a` was given out before id `b` (of two ids less than 2^31 apart).
inline bool LogIdBefore(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)) < 0;
}
static_assert(sizeof(LogBuf) == kLogBufSize);
