// StreamBufferAreas: the get and put areas of a std::streambuf, for a bottom adapter that
// moves a value of a few bytes with one memcpy and a pointer bump when it fits in the area,
// as sbumpc and sputc do for one byte, instead of a call into the buffer per byte or per
// value. The areas are the buffer's own (gptr/egptr, pptr/epptr): what is copied this way is
// exactly what the buffer's inline single-byte calls would have copied, and the buffer's state
// stays as they would leave it. Anything that does not fit goes through the buffer's own calls.
//
// Both copies are forced inline (a GCC and Clang attribute, ignored elsewhere): only there is
// the size a constant, which makes the memcpy a single load and store.
//
// The buffer's area functions are protected; a class derived from std::streambuf may name them,
// and the pointers to member formed here call them on any buffer.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>
#include <streambuf>

class StreamBufferAreas : private std::streambuf {
 public:
  // Copies `n` bytes (n > 0) out of the get area into `to` when it holds them all; false
  // (nothing moved) otherwise.
  [[gnu::always_inline]] static bool TakeIfHeld(std::streambuf& buf, void* to, std::size_t n) {
    char* from = (buf.*&StreamBufferAreas::gptr)();
    if (static_cast<std::size_t>((buf.*&StreamBufferAreas::egptr)() - from) < n || n > INT_MAX) return false;
    std::memcpy(to, from, n);
    (buf.*&StreamBufferAreas::gbump)(static_cast<int>(n));
    return true;
  }

  // Copies `n` bytes (n > 0) from `from` into the put area when it has room for them all;
  // false (nothing moved) otherwise.
  [[gnu::always_inline]] static bool PutIfRoom(std::streambuf& buf, const void* from, std::size_t n) {
    char* to = (buf.*&StreamBufferAreas::pptr)();
    if (static_cast<std::size_t>((buf.*&StreamBufferAreas::epptr)() - to) < n || n > INT_MAX) return false;
    std::memcpy(to, from, n);
    (buf.*&StreamBufferAreas::pbump)(static_cast<int>(n));
    return true;
  }

  // Whether the put area holds bytes not yet handed on.
  static bool Pending(std::streambuf& buf) {
    return (buf.*&StreamBufferAreas::pbase)() != (buf.*&StreamBufferAreas::pptr)();
  }
};
