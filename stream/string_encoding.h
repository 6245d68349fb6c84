// Stream form of the byte string, at any level of an adapter chain: a 16-bit length, then
// exactly that many bytes as a raw run (no terminator, no conversion).
//
// Writing is skipped on a stream that is not Good(). A string longer than kMaxStreamString
// cannot be framed: nothing is written and the stream is failed, so that the damage shows
// instead of a reader falling out of step. Reading leaves the string unchanged unless the
// length arrives; a string whose bytes run out keeps the length, NUL where nothing arrived.
#pragma once

#include <string>

class CAdapter;

inline constexpr std::string::size_type kMaxStreamString = 65535;

CAdapter& operator<<(CAdapter& a, const std::string& s);
CAdapter& operator>>(CAdapter& a, std::string& s);
