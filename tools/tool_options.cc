#include "tools/tool_options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/tool_output.h"
#include "tools/tool_version.h"

namespace {

// getopt_long's codes: a long option's index into the table above this, help and version as
// their own.
constexpr int kOptionBase = 1000;
constexpr int kHelpCode = 998;
constexpr int kVersionCode = 999;
// What getopt_long returns for an operand when the option string begins with '-'.
constexpr int kOperandCode = 1;
// Marks an argument that operand_like claimed, so that getopt_long takes it as an operand.
constexpr char kOperandMark = '\x01';
// The width the help is laid out in, as GNU tools keep it.
constexpr std::size_t kHelpWidth = 79;

bool IsHelpWord(const ToolTable& table, std::string_view arg) {
  return arg == "--help" || arg == "-h" || (table.slash_question && arg == "/?");
}

const ToolCommand* FindCommand(const ToolTable& table, std::string_view name) {
  for (const ToolCommand& c : table.commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool HasCommandWords(const ToolTable& table) {
  return std::any_of(table.commands.begin(), table.commands.end(),
                     [](const ToolCommand& c) { return !c.name.empty(); });
}

// "TOOL" or "TOOL CMD".
std::string CommandLineName(const ToolTable& table, const ToolCommand& command) {
  return command.name.empty() ? table.name : table.name + " " + command.name;
}

std::string OptionUsage(const ToolOption& o) {
  std::string text = "[";
  if (o.letter != 0) text += std::string("-") + o.letter + "|";
  text += "--" + o.name;
  if (!o.value.empty()) text += " " + o.value;
  return text + "]";
}

std::string HelpSwitches(const ToolTable& table) {
  return table.slash_question ? "--help | -h | /? | --version" : "--help | -h | --version";
}

// A usage line, continued on lines indented under the command's first word when it is wider
// than the help.
std::string UsageLine(const std::string& lead, const ToolTable& table, const ToolCommand& command) {
  std::vector<std::string> parts = {CommandLineName(table, command)};
  for (const ToolOption& o : command.options) parts.push_back(OptionUsage(o));
  if (!command.operands.empty()) parts.push_back(command.operands);
  const std::string indent(lead.size() + parts[0].size() + 1, ' ');
  std::string text = lead + parts[0];
  std::size_t column = text.size();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (column + 1 + parts[i].size() > kHelpWidth) {
      text += "\n" + indent + parts[i];
      column = indent.size() + parts[i].size();
    } else {
      text += " " + parts[i];
      column += 1 + parts[i].size();
    }
  }
  return text + "\n";
}

std::string UsageLines(const ToolTable& table, const ToolCommand* only) {
  std::string text;
  const char* lead = "Usage: ";
  for (const ToolCommand& c : table.commands) {
    if (only != nullptr && only != &c) continue;
    text += UsageLine(lead, table, c);
    lead = "       ";
  }
  text += lead + (only != nullptr ? CommandLineName(table, *only) : table.name) + " " + HelpSwitches(table) + "\n";
  return text;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// `words` filled into lines of at most kHelpWidth characters, the first led by `first`, the
// others by `indent` spaces. A word too long for the room gets a line of its own, moved left
// as far as it needs to end within the width (an example is better whole than broken).
std::string Filled(const std::vector<std::string>& words, const std::string& first, std::size_t indent) {
  std::string text;
  std::string line = first;
  bool empty = true;  // no word on `line` yet
  const auto end_line = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
    line = std::string(indent, ' ');
    empty = true;
  };
  for (const std::string& word : words) {
    if (!empty && line.size() + 1 + word.size() > kHelpWidth) end_line();
    if (empty && line.size() + word.size() > kHelpWidth) {
      if (line.find_first_not_of(' ') != std::string::npos) end_line();  // the row's name first
      line = std::string(word.size() < kHelpWidth ? std::min(indent, kHelpWidth - word.size()) : 0, ' ');
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  if (!empty || line.find_first_not_of(' ') != std::string::npos) end_line();
  return text;
}

// Where the text of a table row ("  NAME    what it is") begins: after the first gap of two
// spaces past its indentation; 0 for an indented line without one (an example).
std::size_t RowColumn(const std::string& line) {
  const std::size_t name = line.find_first_not_of(' ');
  if (name == std::string::npos) return 0;
  const std::size_t gap = line.find("  ", name);
  if (gap == std::string::npos) return 0;
  const std::size_t column = line.find_first_not_of(' ', gap);
  return column == std::string::npos ? 0 : column;
}

// A help text laid out in the help's width, whatever the line ends it was written with: the
// lines of a paragraph (up to an empty or an indented line) are filled anew; an indented line
// is a table row, continued on the lines indented further, whose text is filled under its
// column; an indented line that is no row stays as it is.
std::string Reflowed(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string& line = lines[i];
    if (line.empty()) {
      out += "\n";
      ++i;
      continue;
    }
    if (line[0] != ' ') {
      std::string paragraph;
      for (; i < lines.size() && !lines[i].empty() && lines[i][0] != ' '; ++i) paragraph += lines[i] + " ";
      out += Filled(Words(paragraph), "", 0);
      continue;
    }
    const std::size_t column = RowColumn(line);
    if (column == 0) {
      out += line + "\n";
      ++i;
      continue;
    }
    const std::size_t indent = line.find_first_not_of(' ');
    std::string row = line.substr(column) + " ";
    for (++i; i < lines.size() && lines[i].find_first_not_of(' ') > indent && lines[i].find_first_not_of(' ') != std::string::npos; ++i) {
      row += lines[i] + " ";
    }
    out += Filled(Words(row), line.substr(0, column), column);
  }
  return out;
}

// "  -q, --quiet     help" lines, the help aligned in one column.
std::string OptionLines(const std::vector<ToolOption>& options) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const ToolOption& o : options) {
    std::string left = o.letter != 0 ? std::string("  -") + o.letter + ", " : std::string("      ");
    left += "--" + o.name;
    if (!o.value.empty()) left += " " + o.value;
    rows.emplace_back(left, o.help);
  }
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  width += 2;
  std::string text;
  for (const auto& [left, help] : rows) {
    text += Filled(Words(help), left + std::string(width - left.size(), ' '), width);
  }
  return text;
}

int PrintHelp(const ToolTable& table, const ToolCommand* command) {
  std::cout << ToolHelp(table, command);
  return WithOutputWritten(table.name, 0);
}

std::vector<std::string> Choices(const ToolOption& o) {
  if (o.complete) return o.complete();
  std::vector<std::string> out;
  if (o.value.find('|') == std::string::npos) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = o.value.find('|', start);
    out.push_back(o.value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// The options of a command as completion and the table see them: its own, then help and
// version.
std::vector<ToolOption> AllOptions(const ToolCommand& command) {
  std::vector<ToolOption> all = command.options;
  all.push_back({.name = "help", .letter = 'h', .help = "print this help and exit"});
  all.push_back({.name = "version", .help = "print the version and exit"});
  return all;
}

const ToolOption* FindLong(const std::vector<ToolOption>& options, std::string_view name) {
  for (const ToolOption& o : options) {
    if (o.name == name) return &o;
  }
  // An abbreviation, as getopt_long takes it: the one option whose name begins with it.
  const ToolOption* found = nullptr;
  for (const ToolOption& o : options) {
    if (o.name.compare(0, name.size(), name) != 0) continue;
    if (found != nullptr) return nullptr;
    found = &o;
  }
  return found;
}

const ToolOption* FindShort(const std::vector<ToolOption>& options, char letter) {
  for (const ToolOption& o : options) {
    if (o.letter == letter && letter != 0) return &o;
  }
  return nullptr;
}

// The option an argument names when it is one ("--layout", "--layout=new", "-q"), and whether
// its value is inside the argument.
const ToolOption* OptionOf(const std::vector<ToolOption>& options, std::string_view arg, bool* value_inside) {
  *value_inside = false;
  if (arg.size() > 2 && arg.substr(0, 2) == "--") {
    const std::size_t eq = arg.find('=');
    *value_inside = eq != std::string_view::npos;
    return FindLong(options, arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2));
  }
  if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
    // The last letter of a group takes the value; letters before it are switches.
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const ToolOption* o = FindShort(options, arg[i]);
      if (o == nullptr) return nullptr;
      if (!o->value.empty()) {
        *value_inside = i + 1 < arg.size();
        return o;
      }
    }
    return FindShort(options, arg.back());
  }
  return nullptr;
}

bool StartsWith(std::string_view text, std::string_view prefix, bool ignore_case) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (a != b && !(ignore_case && std::tolower(a) == std::tolower(b))) return false;
  }
  return true;
}

// The candidates that begin with what was typed; operands (kxopt's option names) may be typed
// in any case, as the tools match them.
void AddMatching(const std::vector<std::string>& candidates, std::string_view prefix, std::vector<std::string>* out,
                 bool ignore_case = false) {
  for (const std::string& c : candidates) {
    if (StartsWith(c, prefix, ignore_case)) out->push_back(c);
  }
}

std::vector<std::string> CompleteOption(const ToolCommand& command, std::string_view current) {
  std::vector<std::string> names;
  for (const ToolOption& o : AllOptions(command)) {
    names.push_back("--" + o.name);
    if (o.letter != 0 && current.size() <= 1) names.push_back(std::string("-") + o.letter);
  }
  std::vector<std::string> out;
  AddMatching(names, current, &out);
  return out;
}

int AnswerCompletion(const ToolTable& table, int argc, char** argv) {
  std::vector<std::string> words(argv + 2, argv + argc);
  for (const std::string& c : CompleteToolWords(table, words)) std::cout << c << "\n";
  return WithOutputWritten(table.name, 0);
}

std::string Describe(const char* arg) {
  std::string text(arg);
  if (text.size() > 2 && text.compare(0, 2, "--") == 0) text = text.substr(0, text.find('='));
  return text;
}

}  // namespace

bool ToolArguments::Has(std::string_view option) const {
  return std::any_of(given_.begin(), given_.end(), [option](const auto& g) { return g.first == option; });
}

std::optional<std::string> ToolArguments::Value(std::string_view option) const {
  for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
    if (it->first == option) return it->second;
  }
  return std::nullopt;
}

std::vector<std::string> ToolArguments::Values(std::string_view option) const {
  std::vector<std::string> out;
  for (const auto& [name, value] : given_) {
    if (name == option) out.push_back(value);
  }
  return out;
}

int ToolUsageError(const ToolTable& table, std::string_view message) {
  std::cerr << table.name << ": " << message << " (see " << table.name << " --help)\n";
  if (table.usage_after_error) std::cerr << UsageLines(table, nullptr);
  return table.usage_status;
}

std::string ToolUsageLines(const ToolTable& table) { return UsageLines(table, nullptr); }

std::string ToolHelp(const ToolTable& table, const ToolCommand* command) {
  std::string text = UsageLines(table, command);
  if (command == nullptr) {
    if (!table.description.empty()) text += "\n" + Reflowed(table.description);
    for (const ToolCommand& c : table.commands) {
      if (c.help.empty() && c.options.empty()) continue;
      text += "\n";
      if (HasCommandWords(table)) text += c.name.empty() ? "Without a command:\n" : CommandLineName(table, c) + ":\n";
      text += Reflowed(c.help);
      if (!c.options.empty()) text += OptionLines(c.options);
    }
    if (!table.epilogue.empty()) text += "\n" + Reflowed(table.epilogue);
    return text;
  }
  if (!command->help.empty()) text += "\n" + Reflowed(command->help);
  if (!command->options.empty()) text += "\n" + OptionLines(command->options);
  text += "\n'" + table.name + " --help' tells more.\n";
  return text;
}

std::vector<std::string> CompleteToolWords(const ToolTable& table, const std::vector<std::string>& words_in) {
  // bash splits "--layout=ne" into "--layout", "=", "ne": join them back, and remember that
  // only the value is being completed then.
  std::vector<std::string> words;
  bool value_after_equals = false;
  for (std::size_t i = 0; i < words_in.size(); ++i) {
    const bool last = i + 1 == words_in.size();
    if (words_in[i] == "=" && !words.empty() && words.back().compare(0, 2, "--") == 0) {
      words.back() += "=";
      if (last) value_after_equals = true;
      if (!last) {
        words.back() += words_in[++i];
        if (i + 1 == words_in.size()) value_after_equals = true;
      }
      continue;
    }
    words.push_back(words_in[i]);
  }
  if (words.empty()) words.push_back("");
  const std::string current = words.back();
  std::vector<std::string> out;

  const ToolCommand* command = nullptr;
  std::size_t first = 0;
  if (HasCommandWords(table)) {
    command = words.size() > 1 ? FindCommand(table, words[0]) : nullptr;
    if (command != nullptr) first = 1;
    if (command == nullptr) command = FindCommand(table, "");
    if (words.size() == 1 && (current.empty() || current[0] != '-')) {
      std::vector<std::string> names;
      for (const ToolCommand& c : table.commands) {
        if (!c.name.empty()) names.push_back(c.name);
      }
      AddMatching(names, current, &out);
      return out;
    }
    if (command == nullptr) {
      // Before a command word only help and version are options.
      if (words.size() == 1) AddMatching({"--help", "--version", "-h"}, current, &out);
      return out;
    }
  } else if (!table.commands.empty()) {
    command = &table.commands[0];
  }
  if (command == nullptr) return out;
  const std::vector<ToolOption> options = AllOptions(*command);

  // Walk the words before the current one: which are values, how many operands there were,
  // whether "--" ended the options.
  bool ended = false;
  std::size_t operands = 0;
  const ToolOption* needs_value = nullptr;
  for (std::size_t i = first; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (needs_value != nullptr) {
      needs_value = nullptr;
      continue;
    }
    if (!ended && w == "--") {
      ended = true;
      continue;
    }
    bool inside = false;
    const ToolOption* o = ended || (command->operand_like && command->operand_like(w)) ? nullptr
                                                                                        : OptionOf(options, w, &inside);
    if (o != nullptr) {
      if (!o->value.empty() && !inside) needs_value = o;
      continue;
    }
    if (!ended && w.size() > 1 && w[0] == '-' && !(command->operand_like && command->operand_like(w))) continue;
    ++operands;
  }

  if (needs_value != nullptr) {
    AddMatching(Choices(*needs_value), current, &out);
    return out;
  }
  if (!ended && current.compare(0, 2, "--") == 0 && current.find('=') != std::string::npos) {
    const std::size_t eq = current.find('=');
    const ToolOption* o = FindLong(options, std::string_view(current).substr(2, eq - 2));
    if (o == nullptr || o->value.empty()) return out;
    const std::string typed = current.substr(eq + 1);
    for (const std::string& choice : Choices(*o)) {
      if (choice.compare(0, typed.size(), typed) != 0) continue;
      out.push_back(value_after_equals ? choice : current.substr(0, eq + 1) + choice);
    }
    return out;
  }
  if (!ended && !current.empty() && current[0] == '-' && !(command->operand_like && command->operand_like(current))) {
    return CompleteOption(*command, current);
  }
  if (command->complete_operand &&
      (command->max_operands == kManyOperands || operands < static_cast<std::size_t>(command->max_operands))) {
    AddMatching(command->complete_operand(operands), current, &out, true);
  }
  return out;
}

std::string ToolTableText(const ToolTable& table) {
  std::string text;
  for (const ToolCommand& c : table.commands) {
    text += "command\t" + c.name + "\t" + c.operands + "\t" + std::to_string(c.min_operands) + "\t" +
            std::to_string(c.max_operands) + "\n";
    for (const ToolOption& o : AllOptions(c)) {
      text += "option\t" + c.name + "\t--" + o.name + "\t" + (o.letter != 0 ? std::string("-") + o.letter : "") +
              "\t" + o.value + "\n";
    }
  }
  return text;
}

std::optional<int> ParseToolArguments(const ToolTable& table, int argc, char** argv, ToolArguments* args) {
  if (argc >= 2 && argv[1] == kCompleteSwitch) return AnswerCompletion(table, argc, argv);
  if (argc >= 2 && argv[1] == kTableSwitch) {
    std::cout << ToolTableText(table);
    return WithOutputWritten(table.name, 0);
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  const ToolCommand* command = nullptr;
  if (HasCommandWords(table)) {
    if (!words.empty()) command = FindCommand(table, words[0]);
    if (command != nullptr && !command->name.empty()) {
      words.erase(words.begin());
    } else {
      command = FindCommand(table, "");
      if (command == nullptr) {
        if (words.empty()) return ToolUsageError(table, "missing command");
        if (IsHelpWord(table, words[0])) return PrintHelp(table, nullptr);
        if (IsVersionSwitch(words[0])) return PrintVersion(table.name);
        if (words[0].size() > 1 && words[0][0] == '-') return ToolUsageError(table, "missing command before '" + words[0] + "'");
        return ToolUsageError(table, "unknown command '" + words[0] + "'");
      }
    }
  } else if (!table.commands.empty()) {
    command = &table.commands[0];
  }
  if (command == nullptr) return ToolUsageError(table, "this tool has no commands");
  // The help of a tool's default command is the whole tool's.
  const ToolCommand* help_of = command->name.empty() ? nullptr : command;

  // "/?" is a word, not an option, to getopt_long; operand_like arguments are marked so that
  // getopt_long passes them through as operands.
  bool ended = false;
  for (std::string& w : words) {
    if (w == "--") ended = true;
    if (ended) continue;
    if (IsHelpWord(table, w) && w == "/?") return PrintHelp(table, help_of);
    if (command->operand_like && command->operand_like(w)) w.insert(w.begin(), kOperandMark);
  }

  std::vector<option> longs;
  std::string shorts = "-:h";
  for (std::size_t i = 0; i < command->options.size(); ++i) {
    const ToolOption& o = command->options[i];
    longs.push_back({o.name.c_str(), o.value.empty() ? no_argument : required_argument, nullptr,
                     kOptionBase + static_cast<int>(i)});
    if (o.letter != 0) {
      shorts += o.letter;
      if (!o.value.empty()) shorts += ':';
    }
  }
  longs.push_back({"help", no_argument, nullptr, kHelpCode});
  longs.push_back({"version", no_argument, nullptr, kVersionCode});
  longs.push_back({nullptr, 0, nullptr, 0});

  std::string program = CommandLineName(table, *command);
  std::vector<char*> av;
  av.push_back(program.data());
  for (std::string& w : words) av.push_back(w.data());
  av.push_back(nullptr);
  const int ac = static_cast<int>(av.size()) - 1;

  ToolArguments parsed;
  parsed.command_ = command;
  opterr = 0;
  optind = 0;  // starts getopt_long afresh
  while (true) {
    const int c = getopt_long(ac, av.data(), shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == kOperandCode) {
      std::string operand = optarg;
      if (!operand.empty() && operand[0] == kOperandMark) operand.erase(0, 1);
      parsed.operands_.push_back(operand);
      continue;
    }
    if (c == kHelpCode || c == 'h') return PrintHelp(table, help_of);
    if (c == kVersionCode) return PrintVersion(table.name);
    if (c >= kOptionBase) {
      const ToolOption& o = command->options[static_cast<std::size_t>(c - kOptionBase)];
      parsed.given_.emplace_back(o.name, optarg != nullptr ? optarg : "");
      continue;
    }
    const ToolOption* by_letter = FindShort(command->options, static_cast<char>(c));
    if (c != '?' && c != ':' && by_letter != nullptr) {
      parsed.given_.emplace_back(by_letter->name, optarg != nullptr ? optarg : "");
      continue;
    }
    // A mistake: optopt holds the option's code, or 0 for a long option getopt_long does
    // not know (or one that abbreviates several).
    const std::string arg = Describe(av[optind - 1]);
    const ToolOption* named = optopt >= kOptionBase ? &command->options[static_cast<std::size_t>(optopt - kOptionBase)]
                              : optopt > 0          ? FindShort(command->options, static_cast<char>(optopt))
                                                    : nullptr;
    const std::string where = command->name.empty() ? std::string() : " for " + command->name;
    if (c == ':') {
      const std::string shown = named != nullptr ? "--" + named->name : arg;
      return ToolUsageError(table, "option " + shown + " needs a value" +
                                      (named != nullptr && !named->value.empty() ? " (" + named->value + ")" : ""));
    }
    if (optopt == kHelpCode || optopt == kVersionCode || (named != nullptr && arg.compare(0, 2, "--") == 0)) {
      return ToolUsageError(table, "option " + arg + " takes no value");
    }
    if (optopt > 0 && optopt < kHelpCode) {
      return ToolUsageError(table, std::string("unknown option -") + static_cast<char>(optopt) + where);
    }
    std::size_t matches = 0;
    const std::string typed = arg.size() > 2 ? arg.substr(2) : std::string();
    for (const ToolOption& o : AllOptions(*command)) matches += o.name.compare(0, typed.size(), typed) == 0;
    if (matches > 1) return ToolUsageError(table, "option " + arg + " is ambiguous" + where);
    return ToolUsageError(table, "unknown option " + arg + where);
  }
  for (int i = optind; i < ac; ++i) parsed.operands_.push_back(av[i]);

  const std::size_t count = parsed.operands_.size();
  const std::string what = command->name.empty() ? table.name : command->name;
  if (count < static_cast<std::size_t>(command->min_operands)) {
    return ToolUsageError(table, what + " needs " + command->operands);
  }
  if (command->max_operands != kManyOperands && count > static_cast<std::size_t>(command->max_operands)) {
    const std::string& extra = parsed.operands_[static_cast<std::size_t>(command->max_operands)];
    if (command->max_operands == 0) return ToolUsageError(table, what + " takes no operand, not '" + extra + "'");
    return ToolUsageError(table, what + " takes " + command->operands + ", and not also '" + extra + "'");
  }
  *args = std::move(parsed);
  return std::nullopt;
}
