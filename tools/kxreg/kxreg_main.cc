// kxreg: the registry store's command-line tool, with reg.exe's commands, switches and output.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kxreg/commands.h"
#include "tools/tool_main.h"
#include "tools/tool_options.h"
#include "tools/tool_output.h"
#include "tools/tool_version.h"

namespace {

constexpr char kCommon[] = R"(Reads and writes the registry of the prefix ($KESTRIX_PREFIX, else $HOME/.kestrix).

KEY     ROOT[\SUBKEY], ROOT one of HKLM, HKCU, HKU, HKCR, HKCC or their full names
        (HKEY_LOCAL_MACHINE, ...). A key name holds at most 255 characters and a key lies at
        most 512 levels below its root. Key and value names are compared without regard to case.
FILE    a drive path (c:\exp.reg is in the prefix's drive_c), a host path or a relative path.

Switches may be written /x or -x, in any case, each once.
)";

constexpr char kQueryHelp[] = R"(query prints the values of KEY and the full names of its subkeys; each key's block (its
name, its values) ends with a blank line, and a key without values shows no block of its own.
  /v NAME   only the value NAME          /ve   only the default (unnamed) value
  /s        KEY and every key below it, ending with a count of matches when /v or /ve is given
Searching (ends with "End of search: N match(es) found."):
  /f PATTERN  the key names, value names and data (as shown) that hold PATTERN; * stands for
            any characters, ? for any one. Without /s, the values of KEY and the names of its
            subkeys; with /s, everything below KEY.
  /k        search key names only        /v    (with /f, no NAME) search value names only
  /d        search data only             (/k, /v and /d may be combined)
  /c        case-sensitive               /e    PATTERN must match the whole name or data
  /t TYPE   only values of this type (REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD,
            REG_QWORD, REG_BINARY, REG_NONE); with /t alone, every value of the type is found
)";

constexpr char kAddHelp[] = R"(add adds KEY, or sets one of its values; without /f it asks before overwriting a value.
  /v NAME   the value NAME               /ve   the default value, also what add sets without /v
  /t TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD (also
            REG_DWORD_LITTLE_ENDIAN), REG_DWORD_BIG_ENDIAN, REG_QWORD, REG_BINARY, REG_NONE
  /d DATA   text for REG_SZ, REG_EXPAND_SZ and REG_NONE (REG_NONE stored as UTF-16LE text, as
            reg.exe stores it); REG_MULTI_SZ strings separated by \0, or by the one character SEP
            given with /s, none of them empty (a separator alone, or no data, is the empty list);
            REG_DWORD and REG_QWORD in decimal or 0x hex (0 without /d or with an empty one; a
            REG_QWORD may also be negative in decimal, -1 to -18446744073709551615, stored as its
            64-bit two's complement); REG_BINARY as hex digits, two for each byte (an odd count
            starts with a 0 digit)
  /s SEP    the separator of REG_MULTI_SZ strings in DATA
  /f        overwrite without asking
)";

constexpr char kDeleteHelp[] = R"(delete deletes KEY with everything below it, or some of its values; without /f it asks first.
  /v NAME   the value NAME     /ve   the default value     /va   all values of KEY
  /f        delete without asking
)";

constexpr char kCopyHelp[] = R"(copy copies the values of KEY1 into KEY2, which it makes if needed; without /f it asks
before overwriting a value of KEY2 (No cancels the whole copy). The copy is one change: all of
it is made or none.
  /s        also every key below KEY1, with its values
  /f        overwrite without asking
KEY2 may not be KEY1, nor (with /s) lie below it.
)";

constexpr char kCompareHelp[] = R"(compare compares the values of KEY1 and KEY2 and which subkeys they have. Each line names
the side: "<" KEY1 only or KEY1's different value, ">" KEY2's, "=" the same on both sides,
then "Result Compared: Identical" or "Different". The status is 0 when the keys are
identical, 2 when they differ and 1 on failure.
  /v NAME   only the value NAME   /ve   only the default value
  /s        also every key below them, paired by name
  /od       show the differences (default)    /oa   show differences and matches
  /os       show the matches only             /on   show neither
)";

constexpr char kExportHelp[] = R"(export writes KEY and everything below it as a .reg file; FILE "-" is standard output.
  /y        replace an existing FILE without asking
  /unicode  (also --unicode) write the "Windows Registry Editor Version 5.00" form in
            UTF-16LE with a BOM, as reg.exe writes it, instead of REGEDIT4; names and strings
            must then be UTF-8
A REGEDIT4 export writes values that a plain "string" cannot carry exactly (bytes outside
printable ASCII, a missing or extra NUL) as hex(TYPE), so every byte comes back on import.
export replaces FILE through a temporary file beside it, and only when FILE is a regular file
(keeping its owner and mode) or does not exist (made 0644 less the umask).
)";

constexpr char kImportHelp[] = R"(import reads REGEDIT4 and "Windows Registry Editor Version 5.00" files (UTF-8, or UTF-16LE
with BOM), as regedit does: a line it cannot read (or a key under an unknown root, with its
values) is skipped with a warning naming the file and the line, and the rest is imported, with
status 0. A file that is not a registry file (its first line is no .reg header) is refused
with status 1.
  --strict  (also /strict) any line that cannot be read refuses the whole file: nothing is
            changed and the status is 1
One import is one transaction, so an import that is stopped half-way changes nothing. import
reads regular files only.
)";

constexpr char kExitStatus[] =
    "\nExit status: 0 on success, 1 on failure or when a question is answered No; compare: 0 identical,\n"
    "2 different, 1 failure.\n";

int Usage(const std::string& why) {
  std::cerr << "ERROR: Invalid syntax: " << why << ". Type \"kxreg --help\" for usage.\n";
  return 1;
}

bool IsSwitch(std::string_view arg) { return arg.size() > 1 && (arg[0] == '/' || arg[0] == '-'); }

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?"; }

// The switch's name in lower case, without its '/' or '-' ("--strict" is "strict").
std::string SwitchName(std::string_view arg) {
  arg.remove_prefix(arg.substr(0, 2) == "--" ? 2 : 1);
  std::string name(arg);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

struct Command {
  const char* name;
  int positionals;       // how many of KEY, KEY2, FILE come first
  const char* needs;     // their names, for the message when they are missing
  const char* switches;  // space-separated switches that the command takes
  const char* usage;
  const char* help;
  int (*run)(const CommandOptions&, Console&);
};

const Command kCommands[] = {
    {"query", 1, "KEY", " v ve s f k d c e t ",
     "kxreg query KEY [/v NAME | /ve] [/s] [/f PATTERN [/k] [/v] [/d] [/c] [/e]] [/t TYPE]", kQueryHelp,
     QueryCommand},
    {"add", 1, "KEY", " v ve t d s f ", "kxreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/s SEP] [/f]", kAddHelp,
     AddCommand},
    {"delete", 1, "KEY", " v ve va f ", "kxreg delete KEY [/v NAME | /ve | /va] [/f]", kDeleteHelp, DeleteCommand},
    {"copy", 2, "KEY1 and KEY2", " s f ", "kxreg copy KEY1 KEY2 [/s] [/f]", kCopyHelp, CopyCommand},
    {"compare", 2, "KEY1 and KEY2", " v ve s oa od os on ",
     "kxreg compare KEY1 KEY2 [/v NAME | /ve] [/s] [/oa | /od | /os | /on]", kCompareHelp, CompareCommand},
    {"export", 2, "KEY and FILE", " y unicode ", "kxreg export KEY FILE|- [/y] [/unicode]", kExportHelp,
     ExportCommand},
    {"import", 1, "FILE", " strict ", "kxreg import FILE [--strict]", kImportHelp, ImportCommand},
};

void PrintHelp(const Command* only) {
  std::cout << "Usage:\n";
  for (const Command& command : kCommands) {
    if (only == nullptr || only == &command) std::cout << "  " << command.usage << "\n";
  }
  if (only == nullptr) std::cout << "  kxreg COMMAND /?\n  kxreg --help | --version\n";
  std::cout << "\n" << kCommon;
  for (const Command& command : kCommands) {
    if (only == nullptr || only == &command) std::cout << "\n" << command.help;
  }
  std::cout << kExitStatus;
}

bool Takes(const Command& command, const std::string& name) {
  return std::strstr(command.switches, (" " + name + " ").c_str()) != nullptr;
}

const Command* FindCommand(const std::string& word) {
  for (const Command& command : kCommands) {
    if (strcasecmp(word.c_str(), command.name) == 0) return &command;
  }
  return nullptr;
}

std::vector<std::string> SwitchesOf(const Command& command) {
  std::vector<std::string> names;
  std::istringstream in(command.switches);
  for (std::string name; in >> name;) names.push_back(name);
  return names;
}

// A switch as completion offers it: -x for reg.exe's switches of one or two letters, --word for
// the longer ones, as the help writes them (the parser takes either form of each).
std::string OfferedForm(const std::string& name) { return (name.size() <= 2 ? "-" : "--") + name; }

// What a switch with an argument needs, for the message when it is missing; nullptr for a
// switch without one.
const char* ArgumentOf(std::string_view command, const std::string& name) {
  if (name == "v") return "a value name (the default value is /ve)";
  if (name == "t" && (command == "add" || command == "query")) return "a type";
  if (name == "d" && command == "add") return "the data";
  if (name == "s" && command == "add") return "a separator";
  if (name == "f" && command == "query") return "a pattern";
  return nullptr;
}

// Parses the arguments after the command; false with *why (naming the switch and what is
// wrong with it) on a syntax error.
bool ParseArguments(const Command& command, const std::vector<std::string>& given, CommandOptions* options,
                    std::string* why) {
  std::vector<std::string> args = given;
  const std::string_view which = command.name;
  const bool is_import = which == "import";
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
  // KEY, KEY2 and FILE come first and are taken as they are, so a FILE may start with '/'.
  if (is_import) {
    options->file = args[0];
  } else {
    options->key = args[0];
    if (which == "export") options->file = args[1];
    if (which == "copy" || which == "compare") options->key2 = args[1];
  }
  const bool is_query = which == "query";
  // In a search, /v may name no value: it then searches value names.
  const bool searching = is_query && std::any_of(args.begin() + command.positionals, args.end(), [](const std::string& a) {
                           return IsSwitch(a) && SwitchName(a) == "f";
                         });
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
    auto exclusive = [&](std::initializer_list<const char*> group) {
      if (std::find_if(group.begin(), group.end(), [&](const char* g) { return name == g; }) == group.end()) return true;
      for (const char* other : group) {
        if (other != name && seen.count(other) > 0) {
          *why = "switches /" + std::string(other) + " and " + arg + " cannot be used together";
          return false;
        }
      }
      return true;
    };
    if (!exclusive({"v", "ve", "va"}) || !exclusive({"oa", "od", "os", "on"}) || (is_query && !exclusive({"ve", "f"}))) {
      return false;
    }
    if (name == "v" && searching &&
        (i + 1 >= args.size() || (IsSwitch(args[i + 1]) && Takes(command, SwitchName(args[i + 1]))))) {
      options->search_value_names = true;
      continue;
    }
    if (const char* needed = ArgumentOf(which, name)) {
      if (i + 1 >= args.size() || (name == "v" && args[i + 1].empty())) {
        *why = "switch " + arg + " needs " + needed;
        return false;
      }
      std::string argument = args[++i];
      if (name == "v" && searching) {
        *why = "with /f, switch " + arg + " takes no value name (it searches value names)";
        return false;
      }
      if (name == "v") options->value = std::move(argument);
      if (name == "t") options->type = std::move(argument);
      if (name == "d") options->data = std::move(argument);
      if (name == "s") options->separator = std::move(argument);
      if (name == "f") options->pattern = std::move(argument);
    } else if (name == "ve") {
      options->value = "";
    } else if (name == "va") {
      options->all_values = true;
    } else if (name == "s") {
      options->recursive = true;
    } else if (is_query && name == "k") {
      options->search_key_names = true;
    } else if (is_query && name == "d") {
      options->search_data = true;
    } else if (is_query && name == "c") {
      options->case_sensitive = true;
    } else if (is_query && name == "e") {
      options->exact = true;
    } else if (name == "unicode") {
      options->unicode = true;
    } else if (name == "oa") {
      options->output = CompareOutput::kAll;
    } else if (name == "od") {
      options->output = CompareOutput::kDifferences;
    } else if (name == "os") {
      options->output = CompareOutput::kMatches;
    } else if (name == "on") {
      options->output = CompareOutput::kNone;
    } else {  // /f, /y
      options->force = true;
    }
  }
  if (is_query && !options->pattern.has_value()) {
    for (const char* needs_pattern : {"k", "d", "c", "e"}) {
      if (seen.count(needs_pattern) > 0) {
        *why = "switch /" + std::string(needs_pattern) + " is used only with /f";
        return false;
      }
    }
  }
  return true;
}

// The completion candidates for the last of `words` (the words after "kxreg"), read as the
// parser reads them: the commands; a command's help right after it; its switches once its KEY,
// KEY2 or FILE are there, none that was given already, and none where a switch's argument goes
// (import's --strict anywhere, as import takes it). Keys, names, data and files get none.
std::vector<std::string> Candidates(const std::vector<std::string>& words) {
  const std::string current = words.empty() ? std::string() : words.back();
  const bool dash = !current.empty() && current[0] == '-';
  std::vector<std::string> offered;
  const Command* command = words.size() > 1 ? FindCommand(words[0]) : nullptr;
  if (words.size() <= 1) {
    if (dash) {
      offered = {"--help", "-h", "--version"};
    } else {
      for (const Command& c : kCommands) offered.push_back(c.name);
    }
  } else if (command != nullptr && dash) {
    const std::vector<std::string> before(words.begin() + 1, words.end() - 1);
    if (before.empty()) offered = {"--help", "-h"};
    const bool is_import = std::string_view(command->name) == "import";
    // In a search, query's /v takes no value name.
    const bool searching = std::string_view(command->name) == "query" &&
                           std::any_of(before.begin(), before.end(),
                                       [](const std::string& w) { return IsSwitch(w) && SwitchName(w) == "f"; });
    std::set<std::string> seen;
    int positionals = 0;
    bool value_next = false;
    for (const std::string& word : before) {
      const std::string name = IsSwitch(word) ? SwitchName(word) : std::string();
      if (value_next) {
        value_next = false;
      } else if (is_import && name == "strict") {
        seen.insert(name);
      } else if (positionals < command->positionals) {
        ++positionals;
      } else if (!name.empty()) {
        seen.insert(name);
        value_next = ArgumentOf(command->name, name) != nullptr && !(name == "v" && searching);
      }
    }
    if (!value_next) {
      for (const std::string& name : SwitchesOf(*command)) {
        const bool here = positionals == command->positionals || (is_import && name == "strict");
        if (here && seen.count(name) == 0) offered.push_back(OfferedForm(name));
      }
    }
  }
  std::vector<std::string> out;
  for (const std::string& c : offered) {
    if (c.size() >= current.size() && strncasecmp(c.c_str(), current.c_str(), current.size()) == 0) out.push_back(c);
  }
  return out;
}

// The table for the completion test, in tab-separated lines:
//   command NAME POSITIONALS
//   switch COMMAND -NAME      (in the form completion offers)
std::string TableText() {
  std::string text;
  for (const Command& command : kCommands) {
    text += std::string("command\t") + command.name + "\t" + std::to_string(command.positionals) + "\n";
    for (const std::string& name : SwitchesOf(command)) {
      text += std::string("switch\t") + command.name + "\t" + OfferedForm(name) + "\n";
    }
  }
  return text;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command given");
  const std::string& first = args[0];
  if (first == kCompleteSwitch) {
    for (const std::string& c : Candidates({args.begin() + 1, args.end()})) std::cout << c << "\n";
    return 0;
  }
  if (first == kTableSwitch) {
    std::cout << TableText();
    return 0;
  }
  if (IsHelp(first) || first == "help") {
    PrintHelp(nullptr);
    return 0;
  }
  if (IsVersionSwitch(first)) return PrintVersion("kxreg");
  const Command* command = FindCommand(first);
  if (command == nullptr) return Usage("unknown command " + first);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!rest.empty() && IsHelp(rest[0])) {
    PrintHelp(command);
    return 0;
  }
  CommandOptions options;
  std::string why;
  if (!ParseArguments(*command, rest, &options, &why)) return Usage(why);
  Console console{std::cin, std::cout, std::cerr};
  return command->run(options, console);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxreg", [argc, argv] {
    return WithOutputWritten("kxreg", Run(std::vector<std::string>(argv + 1, argv + argc)));
  });
}
