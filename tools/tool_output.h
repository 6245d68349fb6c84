// The end of a tool's run: what it printed is written out before the exit status is given, so
// that output lost to a full disk or a closed pipe is a failure and not a silent success. Call
// once, from main, as its last step.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

// `status`, or 1 with "TOOL: standard output: reason" on standard error when the output could
// not be written.
inline int WithOutputWritten(std::string_view tool, int status) {
  // A write that failed before left its errno; one that fails here sets it anew.
  const int earlier = errno;
  errno = 0;
  std::cout.flush();
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout.good();
  if (!failed) return status;
  const int error = errno != 0 ? errno : earlier;
  std::fprintf(stderr, "%.*s: standard output: %s\n", static_cast<int>(tool.size()), tool.data(),
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}
