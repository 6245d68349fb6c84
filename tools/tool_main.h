// The outermost frame of a tool's main: an exception that escapes the tool's body ends the run
// with one line on standard error and status 1 instead of an abort. Running out of memory is
// told as such; anything else is an internal error naming what was thrown. Call once, from
// main, on the thread that runs the tool.
#pragma once

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include <cstdio>

// The status `body()` returns, or 1 with "TOOL: out of memory" or "TOOL: internal error: WHAT"
// on standard error when it throws.
template <typename Body>
int RunTool(std::string_view tool, Body&& body) {
  const int name_length = static_cast<int>(tool.size());
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    // No allocation here: the message is written straight from the name and a literal.
    std::fprintf(stderr, "%.*s: out of memory\n", name_length, tool.data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s: internal error: %s\n", name_length, tool.data(), e.what());
  }
  return 1;
}
