// kxreg: the registry store's command-line tool, with reg.exe's commands, switches and output.
#include <strings.h>

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kxreg/commands.h"
#include "tools/tool_version.h"

namespace {

constexpr char kHelp[] = R"(Usage:
  kxreg query KEY [/v NAME | /ve] [/s]
  kxreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEP] [/f]
  kxreg delete KEY [/v NAME | /ve | /va] [/f]
  kxreg export KEY FILE [/y]
  kxreg import FILE
  kxreg --help | --version

Reads and writes the registry of the prefix ($KESTRIX_PREFIX, else $HOME/.kestrix).

KEY     ROOT[\SUBKEY], ROOT one of HKLM, HKCU, HKU, HKCR, HKCC or their full names
        (HKEY_LOCAL_MACHINE, ...).
/v      the value NAME        /ve   the default (unnamed) value
/va     all values of KEY     /s    query: KEY and all keys below it
/t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE
/d      the data: text for the string types (REG_MULTI_SZ parts separated by \0, or by SEP
        given with /s; an empty /d is the empty list); REG_DWORD and REG_QWORD in decimal or
        0x hex; REG_BINARY and REG_NONE as hex digits, two for each byte
/f      add or delete without asking      /y    export over an existing FILE without asking

Switches may be written /x or -x, in any case. export writes the key and everything below it
as a REGEDIT4 .reg file; values that a plain "string" cannot carry exactly (bytes outside
printable ASCII, a missing or extra NUL) are written as hex(TYPE) so every byte comes back.
import reads REGEDIT4 and "Windows Registry Editor Version 5.00" files (UTF-8 or UTF-16LE with
BOM) and applies the whole file in one transaction, or nothing when the file has an error.

Exit status: 0 on success, 1 on failure or when a question is answered No.
)";

int Usage(const std::string& why) {
  std::cerr << "ERROR: Invalid syntax: " << why << ".\nType \"kxreg --help\" for usage.\n";
  return 1;
}

bool IsSwitch(std::string_view arg) { return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-'); }

bool SwitchIs(std::string_view arg, const char* name) {
  arg.remove_prefix(1);
  return arg.size() == std::strlen(name) && strncasecmp(arg.data(), name, arg.size()) == 0;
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
    {"import", 1, "FILE", " ", ImportCommand},
};

bool Takes(const Command& command, std::string_view arg) {
  std::string word = " " + std::string(arg.substr(1)) + " ";
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::strstr(command.switches, word.c_str()) != nullptr;
}

// Parses the arguments after the command; false with *why on a syntax error.
bool ParseArguments(const Command& command, const std::vector<std::string>& args, CommandOptions* options,
                    std::string* why) {
  if (static_cast<int>(args.size()) < command.positionals) {
    *why = std::string(command.name) + " needs " + command.needs;
    return false;
  }
  // KEY and FILE come first and are taken as they are, so a FILE may start with '/'.
  if (std::string_view(command.needs) == "FILE") {
    options->file = args[0];
  } else {
    options->key = args[0];
    if (command.positionals == 2) options->file = args[1];
  }
  auto argument = [&](size_t* i, std::optional<std::string>* slot) {
    if (slot->has_value() || *i + 1 >= args.size()) return false;
    *slot = args[++*i];
    return true;
  };
  bool is_query = std::string(command.name) == "query";
  for (size_t i = static_cast<size_t>(command.positionals); i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitch(arg) || !Takes(command, arg)) {
      *why = "unexpected argument " + arg;
      return false;
    }
    bool ok = true;
    if (SwitchIs(arg, "v")) {
      ok = argument(&i, &options->value);
    } else if (SwitchIs(arg, "ve")) {
      ok = !options->value.has_value();
      options->value = "";
    } else if (SwitchIs(arg, "va")) {
      ok = !options->value.has_value();
      options->all_values = true;
    } else if (SwitchIs(arg, "s") && is_query) {
      options->recursive = true;
    } else if (SwitchIs(arg, "s")) {
      ok = argument(&i, &options->separator);
    } else if (SwitchIs(arg, "t")) {
      ok = argument(&i, &options->type);
    } else if (SwitchIs(arg, "d")) {
      ok = argument(&i, &options->data);
    } else {  // /f, /y
      options->force = true;
    }
    if (!ok || (options->all_values && options->value.has_value())) {
      *why = "switch " + arg + " is repeated, conflicts with another or lacks its argument";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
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
