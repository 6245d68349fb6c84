// kxreg: the registry store's command-line tool, with reg.exe's commands, switches and output.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kxreg/commands.h"
#include "tools/tool_main.h"
#include "tools/tool_output.h"
#include "tools/tool_version.h"

namespace {

constexpr char kHelp[] = R"(Usage:
  kxreg query KEY [/v NAME | /ve] [/s]
  kxreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEP] [/f]
  kxreg delete KEY [/v NAME | /ve | /va] [/f]
  kxreg export KEY FILE [/y]
  kxreg import FILE [--strict]
  kxreg --help | --version

Reads and writes the registry of the prefix ($KESTRIX_PREFIX, else $HOME/.kestrix).

KEY     ROOT[\SUBKEY], ROOT one of HKLM, HKCU, HKU, HKCR, HKCC or their full names
        (HKEY_LOCAL_MACHINE, ...). A key name holds at most 255 characters and a key lies at
        most 512 levels below its root.
FILE    a drive path (c:\exp.reg is in the prefix's drive_c), a host path or a relative path.
/v      the value NAME        /ve   the default (unnamed) value, also what add sets without /v
/va     all values of KEY     /s    query: KEY and all keys below it
/t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD (also REG_DWORD_LITTLE_ENDIAN),
        REG_DWORD_BIG_ENDIAN, REG_QWORD, REG_BINARY, REG_NONE
/d      the data: text for REG_SZ, REG_EXPAND_SZ and REG_NONE (stored as UTF-16LE text, as
        reg.exe stores it); REG_MULTI_SZ strings separated by \0, or by the one character SEP
        given with /s, none of them empty; REG_DWORD and REG_QWORD in decimal or 0x hex (0
        without /d; a REG_QWORD may also be negative, -1 to -18446744073709551615, stored as
        its 64-bit two's complement); REG_BINARY as hex digits, two for each byte (an odd
        count starts with a 0 digit)
/f      add or delete without asking      /y    export over an existing FILE without asking

Switches may be written /x or -x, in any case, each once. export writes the key and everything
below it as a REGEDIT4 .reg file; values that a plain "string" cannot carry exactly (bytes
outside printable ASCII, a missing or extra NUL) are written as hex(TYPE) so every byte comes
back. import reads REGEDIT4 and "Windows Registry Editor Version 5.00" files (UTF-8, or
UTF-16LE with BOM), as regedit does: a line it cannot read (or a key under an unknown root,
with its values) is skipped with a warning naming the file and the line, and the rest is
imported, with status 0. With --strict (or /strict) any such line refuses the whole file:
nothing is changed and the status is 1. Either way one import is one transaction, so an import
that is stopped half-way changes nothing. A file whose first line is no .reg header imports
nothing. import reads regular files only; export replaces FILE through a temporary file beside
it, and only when FILE is a regular file (keeping its owner and mode) or does not exist (made
0644 less the umask).

Exit status: 0 on success, 1 on failure or when a question is answered No.
)";

int Usage(const std::string& why) {
  std::cerr << "ERROR: Invalid syntax: " << why << ". Type \"kxreg --help\" for usage.\n";
  return 1;
}

bool IsSwitch(std::string_view arg) { return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-'); }

// The switch's name in lower case, without its '/' or '-' ("--strict" is "strict").
std::string SwitchName(std::string_view arg) {
  arg.remove_prefix(arg.substr(0, 2) == "--" ? 2 : 1);
  std::string name(arg);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

struct Command {
  const char* name;
  int positionals;       // how many of KEY, FILE come first
  const char* needs;     // their names, for the message when they are missing
  const char* switches;  // space-separated switches that the command takes
  int (*run)(const CommandOptions&, Console&);
};

const Command kCommands[] = {
    {"query", 1, "KEY", " v ve s ", QueryCommand},
    {"add", 1, "KEY", " v ve t d s f ", AddCommand},
    {"delete", 1, "KEY", " v ve va f ", DeleteCommand},
    {"export", 2, "KEY and FILE", " y ", ExportCommand},
    {"import", 1, "FILE", " strict ", ImportCommand},
};

bool Takes(const Command& command, const std::string& name) {
  return std::strstr(command.switches, (" " + name + " ").c_str()) != nullptr;
}

// What a switch with an argument needs, for the message when it is missing.
const char* ArgumentOf(const std::string& name, bool is_query) {
  if (name == "v") return "a value name (the default value is /ve)";
  if (name == "t") return "a type";
  if (name == "d") return "the data";
  if (name == "s" && !is_query) return "a separator";
  return nullptr;
}

// Parses the arguments after the command; false with *why (naming the switch and what is
// wrong with it) on a syntax error.
bool ParseArguments(const Command& command, const std::vector<std::string>& given, CommandOptions* options,
                    std::string* why) {
  std::vector<std::string> args = given;
  const bool is_import = std::string_view(command.name) == "import";
  // import's --strict may come before or after FILE.
  if (is_import) {
    auto is_strict = [](const std::string& a) { return IsSwitch(a) && SwitchName(a) == "strict"; };
    auto strict = std::find_if(args.begin(), args.end(), is_strict);
    if (strict != args.end()) {
      options->strict = true;
      args.erase(strict);
      auto again = std::find_if(args.begin(), args.end(), is_strict);
      if (again != args.end()) {
        *why = "switch " + *again + " is given twice";
        return false;
      }
    }
  }
  if (static_cast<int>(args.size()) < command.positionals) {
    *why = std::string(command.name) + " needs " + command.needs;
    return false;
  }
  // KEY and FILE come first and are taken as they are, so a FILE may start with '/'.
  if (is_import) {
    options->file = args[0];
  } else {
    options->key = args[0];
    if (command.positionals == 2) options->file = args[1];
  }
  const bool is_query = std::string_view(command.name) == "query";
  std::set<std::string> seen;
  for (size_t i = static_cast<size_t>(command.positionals); i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::string name = IsSwitch(arg) ? SwitchName(arg) : std::string();
    if (name.empty() || !Takes(command, name)) {
      *why = "unexpected argument " + arg;
      return false;
    }
    if (!seen.insert(name).second) {
      *why = "switch " + arg + " is given twice";
      return false;
    }
    const bool value_switch = name == "v" || name == "ve" || name == "va";
    if (value_switch) {
      for (const char* other : {"v", "ve", "va"}) {
        if (other != name && seen.count(other) > 0) {
          *why = "switches /" + std::string(other) + " and " + arg + " cannot be used together";
          return false;
        }
      }
    }
    if (const char* needed = ArgumentOf(name, is_query)) {
      if (i + 1 >= args.size() || (name == "v" && args[i + 1].empty())) {
        *why = "switch " + arg + " needs " + needed;
        return false;
      }
      std::string argument = args[++i];
      if (name == "v") options->value = std::move(argument);
      if (name == "t") options->type = std::move(argument);
      if (name == "d") options->data = std::move(argument);
      if (name == "s") options->separator = std::move(argument);
    } else if (name == "ve") {
      options->value = "";
    } else if (name == "va") {
      options->all_values = true;
    } else if (name == "s") {
      options->recursive = true;
    } else {  // /f, /y
      options->force = true;
    }
  }
  return true;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command given");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "/?" || first == "-?" || first == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (IsVersionSwitch(first)) return PrintVersion("kxreg");
  for (const Command& command : kCommands) {
    if (strcasecmp(first.c_str(), command.name) != 0) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "/?")) {
      std::cout << kHelp;
      return 0;
    }
    CommandOptions options;
    std::string why;
    if (!ParseArguments(command, rest, &options, &why)) return Usage(why);
    Console console{std::cin, std::cout, std::cerr};
    return command.run(options, console);
  }
  return Usage("unknown command " + first);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxreg", [argc, argv] {
    return WithOutputWritten("kxreg", Run(std::vector<std::string>(argv + 1, argv + argc)));
  });
}
