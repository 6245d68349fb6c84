// CFileObjectStream: an object stream over a file. The bottom adapter is a CBinaryStreamAdapter
// that owns the file stream; the chain flags stack adapters over it (flag 4, the default, puts
// the byte-order adapter on top; flag 0 leaves the binary adapter alone). Destroying the stream
// destroys the chain and so closes and frees the file: the caller must not use or free the file
// stream after handing it over.
#pragma once

#include <fstream>

#include "stream/object_stream.h"

class CFileObjectStream : public CObjectStream {
 public:
  explicit CFileObjectStream(std::fstream* file, int flags = kDefaultChainFlags);
  ~CFileObjectStream() override;
};
