// Reads a list of strings, a list of string pairs or a list of groups (a pair of strings with a
// list of pairs), chosen by the first byte, from arbitrary bytes; a list read streams back to
// itself, and a damaged count never grows a list beyond the elements the input holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "fuzz/value_stream_input.h"
#include "stream/container_encoding.h"

namespace {

template <typename T>
void Check(const uint8_t* data, size_t size) {
  kxfuzz::CheckRoundTrip<std::list<T>>(
      data, size, [] { return std::list<T>(); },
      [](const std::list<T>& a, const std::list<T>& b) { return a == b; });
  std::list<T> l;
  kxfuzz::ReadFrom(std::string(reinterpret_cast<const char*>(data), size),
                   [&](CObjectStream& s) { s >> l; });
  // Every element takes at least two bytes (a string length).
  if (l.size() > size / 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: Check<std::string>(data + 1, size - 1); break;
    case 1: Check<StringPair>(data + 1, size - 1); break;
    default: Check<StringPairGroup>(data + 1, size - 1); break;
  }
  return 0;
}
