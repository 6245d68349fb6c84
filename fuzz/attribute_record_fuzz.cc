// Reads an NT attribute record (the first byte chooses a plain record instead) from arbitrary
// bytes; a record read streams back to itself, descriptor bytes included. Memory stays bounded
// by the input: a descriptor length beyond the bytes fails the read instead of allocating it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/attribute.h"
#include "fuzz/value_stream_input.h"
#include "mem/buffer.h"

namespace {

std::string Descriptor(const CNTAttribute& r) {
  const CBuffer* b = r.Security();
  return b == nullptr ? std::string() : std::string(static_cast<const char*>(b->Data()), b->Size());
}

bool SameBase(const CAttribute& a, const CAttribute& b) {
  return a.m_nType == b.m_nType && a.m_nFileAttributes == b.m_nFileAttributes && a.m_strName1 == b.m_strName1 &&
         a.m_strPath == b.m_strPath && a.m_LastAccess == b.m_LastAccess && a.m_LastWrite == b.m_LastWrite &&
         a.m_nSize == b.m_nSize && a.m_bDirectory == b.m_bDirectory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    kxfuzz::CheckRoundTrip<CNTAttribute>(
        data + 1, size - 1, [] { return CNTAttribute(); },
        [](const CNTAttribute& a, const CNTAttribute& b) {
          return SameBase(a, b) && a.m_nFSType == b.m_nFSType && a.m_nCompression == b.m_nCompression &&
                 a.m_Creation == b.m_Creation && Descriptor(a) == Descriptor(b) && a == b;
        });
  } else {
    kxfuzz::CheckRoundTrip<CAttribute>(
        data + 1, size - 1, [] { return CAttribute(); }, [](const CAttribute& a, const CAttribute& b) { return SameBase(a, b); });
  }
  return 0;
}
