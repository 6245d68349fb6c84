// Reads a path transformation from arbitrary bytes; a value read streams back to itself, and
// its lookups and transformations run on whatever pairs it holds.
#include <cstddef>
#include <cstdint>

#include "fuzz/value_stream_input.h"
#include "stream/object_stream.h"
#include "types/xform_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::CheckRoundTrip<CXFormPath>(
      data, size, [] { return CXFormPath(true); },
      [](const CXFormPath& a, const CXFormPath& b) {
        return a.GetAddress() == b.GetAddress() && a.Pairs() == b.Pairs() &&
               a.IsCaseSensitive() == b.IsCaseSensitive() && a.Compare(b) == 0;
      });
  CXFormPath x(true);
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!kxfuzz::ReadFrom(input, [&](CObjectStream& s) { s >> x; })) return 0;
  for (const CXFormPath::PathPair& pair : x.Pairs()) {
    (void)x.XFormToTarget(pair.first + "/f");
    (void)x.XFormToSource(pair.second);
    CXFormPath::PathPair out;
    (void)x.GetBySource(pair.first, out, true);
    (void)x.GetByTarget(pair.second, out, false);
  }
  CXFormPath other = x;
  (void)x.CheckPath(other);
  other.SwapSourceTarget();
  (void)other.ModifyElseAdd(CXFormPath::PathPair("c:\\x", "d:\\y"));
  return 0;
}
