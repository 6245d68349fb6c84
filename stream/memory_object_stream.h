// CMemoryObjectStream: an object stream over bytes in memory, for records kept in a database
// or sent as one piece. Its bottom adapter moves values exactly as the binary stream adapter
// does (host byte order, the bool as its byte four times), so with the same chain flags the
// bytes equal those a file object stream writes. Writing appends to Bytes(); reading starts at
// the first byte given and fails the stream, as a short file does, when the bytes run out.
// Used by one thread at a time.
#pragma once

#include <string>

#include "stream/object_stream.h"

class CMemoryObjectStream : public CObjectStream {
 public:
  // An empty stream to write into.
  explicit CMemoryObjectStream(int flags = kDefaultChainFlags);
  // A stream that reads `bytes`.
  explicit CMemoryObjectStream(std::string bytes, int flags = kDefaultChainFlags);
  ~CMemoryObjectStream() override;

  // What was written (after the bytes given at construction).
  const std::string& Bytes() const;

 private:
  class MemoryAdapter;
  MemoryAdapter* m_pMemory;  // the bottom of the chain, owned through it
};
