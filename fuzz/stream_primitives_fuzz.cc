// Reads every primitive, in a fixed cycle, from arbitrary bytes through file object streams
// with and without the byte-order adapter, and through the adapter bool, until the stream
// fails; the state queries must agree with one another throughout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/value_stream_input.h"
#include "stream/adapter.h"
#include "stream/object_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadAll(CObjectStream& s) {
  for (int round = 0; s.Good(); ++round) {
    char c;
    unsigned char uc;
    short sh;
    unsigned short us;
    int i;
    unsigned int ui;
    __int64 w;
    std::uint64_t uw;
    float f;
    double d;
    bool b;
    switch (round % 12) {
      case 0: s >> c; break;
      case 1: s >> uc; break;
      case 2: s >> sh; break;
      case 3: s >> us; break;
      case 4: s >> i; break;
      case 5: s >> ui; break;
      case 6: s >> w; break;
      case 7: s >> uw; break;
      case 8: s >> f; break;
      case 9: s >> d; break;
      case 10: s >> b; break;
      default: *s.TopAdapter() >> b; break;
    }
    Check(s.Good() == (s.Ok() && !s.Eof()));
    Check(s.Connected() == s.Ok());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = kxfuzz::ScratchPath("primitives");
  kxfuzz::Put(path, input);
  for (int flags : {0, kChainByteOrder}) {
    CFileObjectStream s(new std::fstream(path, std::ios::in | std::ios::binary), flags);
    ReadAll(s);
    s.Reset();  // does nothing on a failed stream
    Check(!s.Ok() || input.empty());
  }
  return 0;
}
