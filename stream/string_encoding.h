// Stream form of the byte string, at any level of an adapter chain: a 16-bit length, then
// exactly that many bytes as a raw run (no terminator, no conversion).
//
// Writing is skipped on a stream that is not Good(). A string longer than kMaxStreamString
// cannot be framed: nothing is written and the stream is failed, so that the damage shows
// instead of a reader falling out of step. Reading leaves the string unchanged unless the
// length arrives; a string whose bytes run out keeps the length, NUL where nothing arrived.
//
// WriteString and ReadString are the form itself, for any adapter type A: the operators on
// CAdapter use them through virtual calls, a typed chain (stream/typed_object_stream.h) on
// its own top adapter's type. The string keeps its storage when the new text fits it.
#pragma once

#include <cstring>
#include <string>

class CAdapter;

inline constexpr std::string::size_type kMaxStreamString = 65535;

template <class A>
void WriteString(A& a, const std::string& s) {
  if (!a.Good()) return;
  if (s.size() > kMaxStreamString) {
    a.SetFailed();
    return;
  }
  a << static_cast<unsigned short>(s.size());
  a.RawWrite(s.data(), static_cast<unsigned int>(s.size()));
}

template <class A>
void ReadString(A& a, std::string& s) {
  if (!a.Good()) return;
  unsigned short length = 0;
  a >> length;
  if (!a.Good()) return;
  // Every byte is NUL until it arrives. A string that already holds `length` bytes or more
  // (one string read record after record) is cut and cleared in place.
  if (s.size() >= length) {
    s.resize(length);
    std::memset(s.data(), 0, length);
  } else {
    s.assign(length, '\0');
  }
  a.RawRead(s.data(), length);
}

CAdapter& operator<<(CAdapter& a, const std::string& s);
CAdapter& operator>>(CAdapter& a, std::string& s);
