// Support for the fuzz targets of the value types' readers: the input is put in a file of this
// process (under /dev/shm when it exists), read through a file object stream with the byte-order
// adapter, and what was read is written out again and read back, so that a target can check
// that a value read once streams back to itself.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "stream/file_object_stream.h"
#include "toolkit/os_time_toolkit_error.h"

namespace kxfuzz {

inline std::string ScratchPath(const char* name) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/kx_fuzz_" + name + "_" + std::to_string(getpid());
}

// The two scratch files go when the fuzzer exits.
inline void RemoveScratch() {
  std::remove(ScratchPath("in").c_str());
  std::remove(ScratchPath("out").c_str());
}
inline const bool kScratchRemovedAtExit = (std::atexit(RemoveScratch), true);

inline void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                               static_cast<std::streamsize>(bytes.size()));
}

inline std::string Take(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads `bytes` with `read`; false when the stream failed or the time toolkit refused a field
// (an out-of-range time or date is the toolkit's error, passed through by the encodings).
inline bool ReadFrom(const std::string& bytes, const std::function<void(CObjectStream&)>& read) {
  const std::string path = ScratchPath("in");
  Put(path, bytes);
  CFileObjectStream stream(new std::fstream(path, std::ios::in | std::ios::binary));
  try {
    read(stream);
  } catch (const os_time_toolkit_error&) {
    return false;
  }
  return stream.Ok();
}

inline std::string WriteOut(const std::function<void(CObjectStream&)>& write) {
  const std::string path = ScratchPath("out");
  {
    CFileObjectStream stream(
        new std::fstream(path, std::ios::out | std::ios::binary | std::ios::trunc));
    write(stream);
    if (!stream.Ok()) std::abort();
  }
  return Take(path);
}

// Reads a T from `data`; when that succeeds, writes it, reads the bytes back into a fresh T and
// writes that again: both reads must succeed, agree (`same`), and give the same bytes.
template <typename T>
void CheckRoundTrip(const uint8_t* data, size_t size, const std::function<T()>& make,
                    const std::function<bool(const T&, const T&)>& same) {
  T first = make();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!ReadFrom(input, [&](CObjectStream& s) { s >> first; })) return;
  const std::string once = WriteOut([&](CObjectStream& s) { s << first; });
  if (once.size() > input.size()) std::abort();
  T second = make();
  if (!ReadFrom(once, [&](CObjectStream& s) { s >> second; })) std::abort();
  if (!same(first, second)) std::abort();
  if (WriteOut([&](CObjectStream& s) { s << second; }) != once) std::abort();
}

}  // namespace kxfuzz
