// Test helpers for values' stream forms: write through a file object stream into a temporary
// file and take its bytes, or read given bytes back through one.
#pragma once

#include <fstream>
#include <functional>
#include <string>

#include "stream/file_object_stream.h"
#include "tests/support/test_support.h"

namespace kxtest {

// The bytes that `write` puts through a file object stream with `flags` (byte order by default).
inline std::string StreamBytes(const std::function<void(CObjectStream&)>& write,
                               int flags = kChainByteOrder) {
  TempDir dir;
  const std::string path = dir.File("stream.bin");
  {
    auto* file = new std::fstream(path, std::ios::out | std::ios::binary | std::ios::trunc);
    CFileObjectStream stream(file, flags);
    write(stream);
  }
  return ReadFile(path);
}

// Reads `bytes` through a file object stream with `read`; returns the stream's Ok() after it.
inline bool StreamRead(const std::string& bytes, const std::function<void(CObjectStream&)>& read,
                       int flags = kChainByteOrder) {
  TempDir dir;
  const std::string path = dir.File("stream.bin");
  WriteFile(path, bytes);
  auto* file = new std::fstream(path, std::ios::in | std::ios::binary);
  CFileObjectStream stream(file, flags);
  read(stream);
  return stream.Ok();
}

}  // namespace kxtest
