// The answer of every tool to --version: one line on standard output naming the tool, the
// product and the version of this build, as GNU tools print it. Any thread may call; the only
// failure is an unwritable standard output, reported through the returned exit status.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix_version.h"
#include "tools/tool_output.h"

inline constexpr std::string_view kVersionSwitch = "--version";

inline bool IsVersionSwitch(std::string_view arg) { return arg == kVersionSwitch; }

// Prints "TOOL (Kestrix for Linux) VERSION" and returns the tool's exit status: 0, or 1 when
// standard output could not be written.
inline int PrintVersion(std::string_view tool) {
  std::printf("%.*s (Kestrix for Linux) %s\n", static_cast<int>(tool.size()), tool.data(), kKestrixVersion);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// When an argument before any "--" asks for help ("--help", "-h", and "/?" where the tool takes
// reg.exe-style switches) or the version, prints the answer and returns the exit status;
// otherwise nothing. Help goes to standard output and fails only when that cannot be written.
inline std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args,
                                              std::string_view tool, const char* usage,
                                              bool slashQuestion) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h" || (slashQuestion && arg == "/?")) {
      std::fputs(usage, stdout);
      return WithOutputWritten(tool, 0);
    }
    if (IsVersionSwitch(arg)) return PrintVersion(tool);
  }
  return std::nullopt;
}
