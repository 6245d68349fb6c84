// kxreg's commands, each with reg.exe's behaviour and messages. Each returns the exit status
// (0 success, 1 failure); results and prompts go to `out`, errors and warnings to `err`, one
// line each ("kxreg: FILE: reason" for a file, reg.exe's "ERROR: ..." for the registry),
// answers to prompts are read from `in`.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

struct CommandOptions {
  std::string key;                   // the KEY argument
  std::string file;                  // the FILE argument of export and import
  std::optional<std::string> value;  // /v NAME, or "" for /ve
  bool all_values = false;           // /va
  bool recursive = false;            // /s of query
  std::optional<std::string> type;   // /t
  std::optional<std::string> data;   // /d
  std::optional<std::string> separator;  // /s of add
  bool force = false;                // /f, and /y of export
  bool strict = false;               // --strict of import: a bad line refuses the whole file
};

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

int QueryCommand(const CommandOptions& options, Console& console);
int AddCommand(const CommandOptions& options, Console& console);
int DeleteCommand(const CommandOptions& options, Console& console);
int ExportCommand(const CommandOptions& options, Console& console);
int ImportCommand(const CommandOptions& options, Console& console);
