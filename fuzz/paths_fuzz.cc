// Feeds arbitrary path text to the path resolver and GetFullPathNameA: neither may crash, and
// a drive path's full path must resolve to the same host path as the path itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  ResolvedPath resolved;
  ResolvePath(path, &resolved);
  path = path.c_str();  // the Win32 call sees the text up to the first NUL
  std::string host;
  const bool resolves = ResolvePath(path, &host);
  char buf[4096];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n > 0 && n < sizeof buf && resolves && IsDrivePath(path) && IsDrivePath(buf)) {
    std::string again;
    if (!ResolvePath(buf, &again) || again != host) std::abort();
  }
  return 0;
}
