// The command line of a tool, from one table: the parser, the --help text and the bash
// completion (completion/kestrix.bash) all read the same ToolTable, so that what the help shows,
// what the completion offers and what the tool accepts cannot drift apart.
//
// Parsing is glibc's getopt_long, so the convention is the GNU one: "--name=value" and
// "--name value", "-x value" and "-xvalue", short switches grouped ("-qf"), long names
// abbreviated while unambiguous, options before or after the operands, "--" ending the
// options. An unknown option, a missing or unexpected value, a wrong number of operands or an
// unknown command is a usage error: one line "TOOL: what is wrong (see TOOL --help)" on
// standard error and exit status ToolTable::usage_status (2 unless the tool says otherwise).
// "--help" (also "-h", and "/?" when the tool takes it) and "--version" are in every command's
// table without being listed; "TOOL --help" shows every command, "TOOL CMD --help" one.
//
// Adopting it in a tool:
//
//   const ToolTable& Table() {
//     static const ToolTable table{
//         .name = "kxfoo",
//         .commands = {
//             {.name = "show", .operands = "[PATH...]", .help = "prints ...",
//              .options = {{.name = "json", .help = "one JSON object"},
//                          {.name = "layout", .value = "old|new", .help = "..."}},
//              .max_operands = kManyOperands},
//         },
//         .epilogue = "Exit status: ...\n"};
//     return table;
//   }
//   int main(int argc, char** argv) {
//     ToolArguments args;
//     if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
//     if (args.Command() == "show") ... args.Has("json"), args.Value("layout"), args.Operands()
//   }
//
// A tool without command words has one command with an empty name. A tool with commands may
// also have one with an empty name: it runs when the first argument is no command's name (kxlog
// prints the ring, "kxlog write" writes). A value check the table cannot express (a number's
// range) is the tool's, told through ToolUsageError. A value with choices ("old|new") or a
// `complete` function gets them completed; an operand gets `complete_operand`'s candidates,
// else file names. Arguments that look like options but are operands (kxattr's -R flags) are
// taken out of the parse by `operand_like`. To have the completion test cover a new tool, add
// its name to the list in tests/cli/completion_test.cc.
//
// Completion: "TOOL --kx-complete WORD..." prints the candidates for the last WORD, one a
// line, and "TOOL --kx-table" prints the table (commands, options, values), both only as the
// first argument; the bash completion and its test use them. kxreg, with reg.exe's syntax and
// no ToolTable, answers both from its own table of commands and switches.
//
// Call from main's thread: getopt_long keeps its state in globals. Nothing is kept between
// calls but what ToolArguments holds.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The first arguments that ask a tool for completion candidates and for its table.
inline constexpr std::string_view kCompleteSwitch = "--kx-complete";
inline constexpr std::string_view kTableSwitch = "--kx-table";

// The status of a usage error, as GNU tools give it.
inline constexpr int kUsageStatus = 2;
// No upper limit on a command's operands.
inline constexpr int kManyOperands = -1;

struct ToolOption {
  std::string name = {};   // the long name without the dashes: "layout" for --layout
  char letter = 0;    // the short name: 'q' for -q; 0 for none
  // The value's name in the help ("N", "old|new"); empty for a switch without a value. Names
  // joined by '|' are also the choices that completion offers.
  std::string value = {};
  std::string help = {};   // one line; "\n" starts another, shown under it
  // Completion candidates for the value when they are not the fixed choices above.
  std::function<std::vector<std::string>()> complete = {};
};

struct ToolCommand {
  std::string name = {};      // the command word; empty for the tool's only (or default) command
  std::string operands = {};  // as the usage line shows them: "FILE", "OLD NEW", "[TEXT...]"
  std::string help = {};      // what the command does, for the help; lines end with "\n"
  std::vector<ToolOption> options = {};
  int min_operands = 0;
  int max_operands = 0;  // kManyOperands for no limit
  // Completion candidates for the operand at an index (0 first); unset: file names.
  std::function<std::vector<std::string>(std::size_t index)> complete_operand = {};
  // Arguments before "--" that are operands even though they begin with '-'.
  std::function<bool(std::string_view argument)> operand_like = {};
};

struct ToolTable {
  std::string name = {};                   // "kxsched": the messages' prefix and the usage's name
  std::vector<ToolCommand> commands = {};  // in the order the help shows them
  std::string description = {};            // after the usage lines of "TOOL --help"
  std::string epilogue = {};               // after the options: files, environment, exit status
  bool slash_question = false;        // "/?" asks for help too
  int usage_status = kUsageStatus;
  bool usage_after_error = false;     // a usage error prints the usage lines after its line
};

// What a command line asked for.
class ToolArguments {
 public:
  const ToolCommand& Command() const { return *command_; }
  const std::string& CommandName() const { return command_->name; }
  bool Has(std::string_view option) const;
  // The value of the option's last occurrence; nothing when it was not given.
  std::optional<std::string> Value(std::string_view option) const;
  // Every value given to the option, in order.
  std::vector<std::string> Values(std::string_view option) const;
  const std::vector<std::string>& Operands() const { return operands_; }

 private:
  friend std::optional<int> ParseToolArguments(const ToolTable&, int, char**, ToolArguments*);
  const ToolCommand* command_ = nullptr;
  std::vector<std::pair<std::string, std::string>> given_;  // option name and value, in order
  std::vector<std::string> operands_;
};

// Parses argv[1..argc). Nothing when the tool should run `args->Command()`; otherwise the run
// is over and the result is its exit status: help or version printed (0, or 1 when standard
// output could not be written), completion answered (0), or a usage error told.
std::optional<int> ParseToolArguments(const ToolTable& table, int argc, char** argv, ToolArguments* args);

// Tells a usage error the table cannot see ("--count needs a number, not 'x'") as the parser
// tells its own, and returns the status to exit with.
int ToolUsageError(const ToolTable& table, std::string_view message);

// The help of the whole tool, or of one command.
std::string ToolHelp(const ToolTable& table, const ToolCommand* command = nullptr);

// The usage lines ("Usage: TOOL CMD [OPTIONS]...") of the whole tool.
std::string ToolUsageLines(const ToolTable& table);

// The completion candidates for the last of `words` (the words after the tool's name).
std::vector<std::string> CompleteToolWords(const ToolTable& table, const std::vector<std::string>& words);

// The table in lines of tab-separated fields, for the completion test:
//   command NAME OPERANDS MIN MAX
//   option COMMAND --NAME -L VALUE      (-L and VALUE empty when there are none)
std::string ToolTableText(const ToolTable& table);
