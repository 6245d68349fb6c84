// kxopt: lists, reads, sets and resets the product's options by name, through the option
// manager.
//
//   kxopt list [--json]     every option with its width, value, construction value and what it is
//   kxopt get NAME          the option's value
//   kxopt set NAME VALUE    changes the option and saves the whole set to the registry
//   kxopt reset NAME...     gives the options their construction values back, and saves
//
// Names are matched without regard to case. An unknown name, or a value that does not fit the
// option's width, is an error that changes nothing. Exit status 0 on success, 1 on failure, 2
// for a usage error. The options of each command are the table in Table().
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/option_manager.h"
#include "config/option_table.h"
#include "config/registry_access.h"
#include "platform/prefix.h"
#include "platform/registry/registry.h"
#include "nlohmann/json.hpp"
#include "tools/kxopt/option_help.h"
#include "tools/tool_main.h"
#include "tools/tool_options.h"
#include "tools/tool_output.h"
#include "tools/tool_text.h"

namespace {

const ToolTable& Table();

int Fail(const std::string& message) {
  std::cerr << "kxopt: " << message << "\n";
  return 1;
}

std::uint64_t MaxOf(OptionWidth width) {
  switch (width) {
    case OptionWidth::kU16:
      return std::numeric_limits<std::uint16_t>::max();
    case OptionWidth::kU32:
      return std::numeric_limits<std::uint32_t>::max();
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

// A string in double quotes, with quotes and backslashes escaped and every byte that is not
// printable ASCII as \xNN, so that a value made of stray bytes keeps the columns in place.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The option's value and construction value as `list` shows them (strings quoted).
std::string Shown(const OptionDef& def, COptionManager* options) {
  if (def.IsString()) {
    std::string value;
    options->GetStringValue(std::string(def.name), value);
    return Quoted(value);
  }
  std::uint64_t value = 0;
  options->GetIntegerValue(std::string(def.name), value);
  return std::to_string(value);
}

// When the registry holds the option's value in a form the option cannot read, or cuts it to
// the option's width: why, and which value is shown instead. Empty when the value reads as it
// is, or is not there at all.
std::string UnreadableNote(const OptionDef& def, COptionManager* options) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(OPT_KEY, OPT_PATH.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "";
  const std::string name(def.name);
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (rc == ERROR_SUCCESS && size > 0) {
    rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    data.resize(size);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "";
  const std::string shown = "; the default " + Shown(def, options) + " is shown instead";
  switch (def.Width()) {
    case OptionWidth::kU16:
    case OptionWidth::kU32: {
      if (type != REG_DWORD) return "the registry holds it as another type than REG_DWORD" + shown;
      if (size > 4) return "the registry's REG_DWORD is " + std::to_string(size) + " bytes, more than 4" + shown;
      std::uint32_t stored = 0;
      for (DWORD i = size; i-- > 0;) stored = (stored << 8) | static_cast<unsigned char>(data[i]);
      if (def.Width() == OptionWidth::kU16 && stored > 0xFFFF) {
        return "the registry holds " + std::to_string(stored) + ", cut to the low 16 bits";
      }
      return "";
    }
    case OptionWidth::kU64:
      if (type != REG_BINARY) return "the registry holds it as another type than REG_BINARY" + shown;
      if (size > 8) return "the registry's REG_BINARY is " + std::to_string(size) + " bytes, more than 8" + shown;
      return "";
    case OptionWidth::kString:
      // The option manager reads a string's bytes whatever their type, up to the first zero.
      if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return "the registry holds it as another type than REG_SZ; its bytes up to the first zero byte "
               "are read as the text " + Shown(def, options);
      }
      if (size > kRegistryStringBufferSize) {
        return "the registry's value is " + std::to_string(size) + " bytes, more than " +
               std::to_string(kRegistryStringBufferSize) + shown;
      }
      return "";
  }
  return "";
}

std::string ShownConstruction(const OptionDef& def) {
  return def.IsString() ? Quoted(std::string(def.construction_text))
                        : std::to_string(def.construction_number);
}

std::string_view RegistryTypeOf(const OptionDef& def) {
  switch (def.Width()) {
    case OptionWidth::kU64: return "REG_BINARY";
    case OptionWidth::kString: return "REG_SZ";
    default: return "REG_DWORD";
  }
}

int List(COptionManager* options, bool json) {
  if (json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const OptionDef& def : OptionDef::All()) {
      nlohmann::ordered_json o;
      o["name"] = def.name;
      o["width"] = def.WidthName();
      o["registry_type"] = RegistryTypeOf(def);
      if (def.IsString()) {
        std::string value;
        options->GetStringValue(std::string(def.name), value);
        o["value"] = value;
        o["construction"] = def.construction_text;
      } else {
        std::uint64_t value = 0;
        options->GetIntegerValue(std::string(def.name), value);
        o["value"] = value;
        o["construction"] = def.construction_number;
      }
      o["description"] = OptionDescription(def.name);
      const std::string note = UnreadableNote(def, options);
      if (!note.empty()) o["note"] = note;
      all.push_back(o);
    }
    // A string's bytes need not be UTF-8: bad ones print as U+FFFD.
    std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
  }
  std::cout << std::left << std::setw(28) << "NAME" << std::setw(8) << "WIDTH"
            << std::setw(24) << "VALUE" << std::setw(18) << "CONSTRUCTION"
            << "DESCRIPTION\n";
  std::vector<std::string> notes;
  for (const OptionDef& def : OptionDef::All()) {
    const std::string note = UnreadableNote(def, options);
    if (!note.empty()) notes.push_back("! " + std::string(def.name) + ": " + note);
    std::cout << std::setw(28) << def.name << std::setw(8) << def.WidthName() << std::setw(24)
              << (Shown(def, options) + (note.empty() ? "" : " !")) << std::setw(18) << ShownConstruction(def)
              << OptionDescription(def.name) << "\n";
  }
  if (!notes.empty()) std::cout << "\n";
  for (const std::string& note : notes) std::cout << note << "\n";
  return 0;
}

int GetOption(COptionManager* options, const OptionDef& def) {
  const std::string note = UnreadableNote(def, options);
  if (!note.empty()) std::cerr << "kxopt: " << def.name << ": " << note << "\n";
  if (def.IsString()) {
    std::string value;
    options->GetStringValue(std::string(def.name), value);
    std::cout << value << "\n";
  } else {
    std::uint64_t value = 0;
    options->GetIntegerValue(std::string(def.name), value);
    std::cout << value << "\n";
  }
  return 0;
}

// Whether the registry now holds `number` or `text` for the option, as Save wrote it.
bool StoredEquals(const OptionDef& def, std::uint64_t number, const std::string& text) {
  const std::string name(def.name);
  switch (def.Width()) {
    case OptionWidth::kU16: {
      std::uint16_t stored = 0;
      return CRegistry::GetKeyValue(OPT_KEY, OPT_PATH, name, stored) && stored == number;
    }
    case OptionWidth::kU32: {
      std::uint32_t stored = 0;
      return CRegistry::GetKeyValue(OPT_KEY, OPT_PATH, name, stored) && stored == number;
    }
    case OptionWidth::kU64: {
      std::uint64_t stored = 0;
      return CRegistry::GetKeyValue(OPT_KEY, OPT_PATH, name, stored) && stored == number;
    }
    case OptionWidth::kString:
      break;
  }
  std::string stored;
  return CRegistry::GetKeyValue(OPT_KEY, OPT_PATH, name, stored) && stored == text;
}

int SetOption(COptionManager* options, const OptionDef& def, const std::string& value) {
  const std::string name(def.name);
  std::uint64_t number = 0;
  if (def.IsString()) {
    if (value.size() >= kRegistryStringBufferSize) {
      return Fail("value for option " + name + " is too long (at most " +
                  std::to_string(kRegistryStringBufferSize - 1) + " characters)");
    }
    options->SetStringValue(name, value);
  } else {
    std::optional<std::uint64_t> parsed = ParseNumber(value, MaxOf(def.Width()));
    if (!parsed) {
      return Fail("value '" + value + "' does not fit option " + name + " (" +
                  std::string(def.WidthName()) + ": a number from 0 to " +
                  std::to_string(MaxOf(def.Width())) + ")");
    }
    number = *parsed;
    options->SetIntegerValue(name, number);
  }
  options->Save();
  if (!StoredEquals(def, number, value)) {
    return Fail("could not save option " + name + " to the registry key HKLM\\" + OPT_PATH);
  }
  return 0;
}

// Gives each option its construction value, the one a new machine starts with, and saves the
// set once.
int ResetOptions(COptionManager* options, const std::vector<const OptionDef*>& defs) {
  for (const OptionDef* def : defs) {
    if (def->IsString()) {
      options->SetStringValue(std::string(def->name), std::string(def->construction_text));
    } else {
      options->SetIntegerValue(std::string(def->name), def->construction_number);
    }
  }
  options->Save();
  for (const OptionDef* def : defs) {
    if (!StoredEquals(*def, def->construction_number, std::string(def->construction_text))) {
      return Fail("could not save option " + std::string(def->name) + " to the registry key HKLM\\" + OPT_PATH);
    }
  }
  return 0;
}

std::vector<std::string> OptionNames(std::size_t) {
  std::vector<std::string> names;
  for (const OptionDef& def : OptionDef::All()) names.emplace_back(def.name);
  return names;
}

const ToolTable& Table() {
  static const ToolTable table{
      .name = "kxopt",
      .commands =
          {
              {.name = "list",
               .help = "Prints one line per option, in registry order, in five columns:\n"
                       "  NAME          the option's name, also its registry value's name\n"
                       "  WIDTH         u16, u32 or u64 (stored as REG_DWORD, REG_DWORD, 8-byte REG_BINARY),\n"
                       "                or string (REG_SZ)\n"
                       "  VALUE         the value the option has now, as the product reads it\n"
                       "  CONSTRUCTION  the value it has before anything is read from the registry, the\n"
                       "                one a new machine starts with and 'reset' gives back\n"
                       "  DESCRIPTION   what it is: the replication service's options say what the name\n"
                       "                stands for ('service:'); the others name what reads them\n"
                       "A VALUE marked with '!' is not what the registry holds: the value there has a form the\n"
                       "option cannot read (another type, too long) and the default is shown instead, or it is\n"
                       "cut to the option's width, or a string option's value has another type than REG_SZ and\n"
                       "its bytes are read as text; a note after the table says which. In the list, a string's\n"
                       "bytes that are not printable show as \\xNN.\n",
               .options = {{.name = "json",
                            .help = "a JSON array instead: name, width, registry_type, value, construction, "
                                    "description, and note when the VALUE would be marked"}}},
              {.name = "get",
               .operands = "NAME",
               .help = "Prints the option's value; a value the registry holds in a form the option cannot\n"
                       "read is said on standard error, as list marks it.\n",
               .min_operands = 1,
               .max_operands = 1,
               .complete_operand = OptionNames},
              {.name = "set",
               .operands = "NAME VALUE",
               .help = "Changes the option and saves the whole set to the registry.\n",
               .min_operands = 2,
               .max_operands = 2,
               .complete_operand = [](std::size_t index) {
                 return index == 0 ? OptionNames(index) : std::vector<std::string>{};
               },
               // A negative number is a VALUE (refused as one), not an option.
               .operand_like = [](std::string_view arg) {
                 return arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]));
               }},
              {.name = "reset",
               .operands = "NAME...",
               .help = "Gives the options their construction values back and saves the whole set.\n",
               .min_operands = 1,
               .max_operands = kManyOperands,
               .complete_operand = OptionNames},
          },
      .description =
          "Lists, reads, sets and resets the options of the option set kept under\n"
          "HKLM\\SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion. Names are matched without\n"
          "regard to case. Numbers are decimal or 0x-prefixed hexadecimal and must fit the\n"
          "option's width (u16, u32, u64); strings hold at most 99 characters.\n",
      .epilogue = "Exit status: 0 success; 1 an unknown option name, a value that does not fit, or an\n"
                  "option set that could not be saved; 2 a usage error.\n",
      .slash_question = true};
  return table;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  ToolArguments args;
  if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
  const std::string& command = args.CommandName();

  // Every name is known before anything is read or changed.
  std::vector<const OptionDef*> defs;
  if (command != "list") {
    const std::size_t names = command == "reset" ? args.Operands().size() : 1;
    for (std::size_t i = 0; i < names; ++i) {
      const OptionDef* def = OptionDef::Find(args.Operands()[i]);
      if (def == nullptr) return Fail("unknown option '" + args.Operands()[i] + "'");
      defs.push_back(def);
    }
  }

  std::string error;
  if (Prefix::Get(&error) == nullptr) return Fail(error);

  COptionManager* options = COptionManager::Make();
  int status = command == "list"  ? List(options, args.Has("json"))
               : command == "get" ? GetOption(options, *defs[0])
               : command == "set" ? SetOption(options, *defs[0], args.Operands()[1])
                                  : ResetOptions(options, defs);
  COptionManager::Destroy();
  return WithOutputWritten("kxopt", status);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxopt", [argc, argv] { return ToolMain(argc, argv); });
}
