// The answer of every tool to --version: one line on standard output naming the tool, the
// product and the version of this build, as GNU tools print it. Any thread may call; the only
// failure is an unwritable standard output, reported through the returned exit status.
#pragma once

#include <cstdio>
#include <string_view>

#include "kestrix_version.h"

inline constexpr std::string_view kVersionSwitch = "--version";

inline bool IsVersionSwitch(std::string_view arg) { return arg == kVersionSwitch; }

// Prints "TOOL (Kestrix for Linux) VERSION" and returns the tool's exit status: 0, or 1 when
// standard output could not be written.
inline int PrintVersion(std::string_view tool) {
  std::printf("%.*s (Kestrix for Linux) %s\n", static_cast<int>(tool.size()), tool.data(), kKestrixVersion);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
