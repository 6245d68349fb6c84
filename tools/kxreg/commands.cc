#include "tools/kxreg/commands.h"

#include <strings.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/replace_file.h"
#include "platform/registry/registry_file.h"
#include "platform/registry/registry_store.h"
#include "platform/win_error.h"
#include "tools/kxreg/key_name.h"
#include "tools/kxreg/reg_file_io.h"
#include "tools/kxreg/value_text.h"

namespace {

constexpr char kSuccess[] = "The operation completed successfully.";
constexpr char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.";
constexpr char kCanceled[] = "The operation was canceled by the user.";
constexpr char kIndent[] = "    ";
constexpr char kDefaultName[] = "(Default)";
constexpr char kTool[] = "kxreg";
constexpr char kStandardOutput[] = "-";
// compare's status when the keys differ (0 when they are the same, 1 on failure).
constexpr int kCompareDifferent = 2;

int Fail(Console& console, const std::string& message) {
  console.err << "ERROR: " << message << "\n";
  return 1;
}

// A failure that concerns a file: "kxreg: FILE: reason".
int FileFailure(Console& console, const std::string& file, const std::string& why) {
  console.err << kTool << ": " << file << ": " << why << "\n";
  return 1;
}

int InvalidKeyName(Console& console) {
  console.err << "ERROR: Invalid key name. Type \"kxreg --help\" for usage.\n";
  return 1;
}

int ReportFailure(Console& console, LONG code) {
  if (code == ERROR_FILE_NOT_FOUND) {
    console.err << kNotFound << "\n";
    return 1;
  }
  if (IsRegistryStoreFailure(code)) {
    console.err << kTool << ": " << RegistryStoreError() << "\n";
    return 1;
  }
  return Fail(console, Win32ErrorText(static_cast<DWORD>(code)));
}

int Succeed(Console& console) {
  console.out << kSuccess << "\n";
  return 0;
}

// The end of a command that changed the registry: the change is put on the disk (RegFlushKey)
// before it is reported as made.
int Committed(Console& console, LONG r, HKEY root) {
  if (r == ERROR_SUCCESS) r = RegFlushKey(root);
  return r == ERROR_SUCCESS ? Succeed(console) : ReportFailure(console, r);
}

// Asks a Yes/No question as reg.exe does; anything but an answer asks again, the end of the
// input is No.
bool Confirm(Console& console, const std::string& question) {
  for (;;) {
    console.out << question << " " << std::flush;
    std::string answer;
    if (!std::getline(console.in, answer)) {
      console.out << "\n";
      return false;
    }
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    if (strcasecmp(answer.c_str(), "y") == 0 || strcasecmp(answer.c_str(), "yes") == 0) return true;
    if (strcasecmp(answer.c_str(), "n") == 0 || strcasecmp(answer.c_str(), "no") == 0) return false;
  }
}

int Canceled(Console& console) {
  console.out << kCanceled << "\n";
  return 1;
}

// A key of the command line (KEY, or KEY2 as `text`): false (after the message) when it is
// malformed, or a bare root where a value is named.
bool CommandLineKey(const CommandOptions& options, Console& console, KeyName* name,
                    const std::string* text = nullptr) {
  if (!ParseKeyName(text != nullptr ? *text : options.key, KeyNameForm::kCommandLine, name) ||
      (name->subkey.empty() && (options.value.has_value() || options.all_values))) {
    InvalidKeyName(console);
    return false;
  }
  std::string why;
  if (CheckKeyPath(name->subkey, &why) != ERROR_SUCCESS) {
    Fail(console, Win32ErrorText(ERROR_INVALID_PARAMETER) + " (" + why + ")");
    return false;
  }
  if (options.value.has_value() && options.value->size() > kMaxValueNameLength) {
    Fail(console, Win32ErrorText(ERROR_INVALID_PARAMETER) + " (a value name holds at most " +
                      std::to_string(kMaxValueNameLength) + " characters)");
    return false;
  }
  return true;
}

LONG FindKey(RegistryTxn& txn, const KeyName& name, bool create, int64_t* key) {
  int64_t root = 0;
  RegistryRootKey(name.root, &root);
  return txn.WalkPath(root, name.subkey, create, key);
}

// The key at `path` with its values, then (recursive) every key below it, depth first in
// enumeration order, from a stack of its own so that depth costs no call stack; without
// recursion, the full names of its direct subkeys go to *children.
LONG Collect(RegistryTxn& txn, int64_t top, const std::string& path, bool recursive,
             std::vector<RegFileKey>* keys, std::vector<std::string>* children) {
  std::vector<std::pair<int64_t, std::string>> pending = {{top, path}};
  while (!pending.empty()) {
    auto [key, key_path] = std::move(pending.back());
    pending.pop_back();
    std::vector<RegistryValue> values;
    std::vector<std::pair<std::string, int64_t>> subkeys;
    LONG r = txn.ListValues(key, &values);
    if (r == ERROR_SUCCESS) r = txn.ListSubkeys(key, &subkeys);
    if (r != ERROR_SUCCESS) return r;
    RegFileKey entry;
    entry.path = key_path;
    for (RegistryValue& v : values) {
      entry.values.push_back(RegFileValue{std::move(v.name), false, v.type, std::move(v.data), 0});
    }
    keys->push_back(std::move(entry));
    if (!recursive) {
      for (const auto& sub : subkeys) children->push_back(ChildName(key_path, sub.first));
      continue;
    }
    for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
      pending.emplace_back(it->second, ChildName(key_path, it->first));
    }
  }
  return ERROR_SUCCESS;
}

// The key `name` as Collect gives it (its path written as `path`), in a transaction of its
// own.
LONG CollectTree(const KeyName& name, const std::string& path, bool recursive, std::vector<RegFileKey>* keys,
                 std::vector<std::string>* children) {
  return RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    return found == ERROR_SUCCESS ? Collect(txn, key, path, recursive, keys, children) : found;
  });
}

std::string ValueLine(const std::string& name, DWORD type, const std::string& data) {
  return std::string(kIndent) + (name.empty() ? kDefaultName : name) + kIndent + TypeName(type) + kIndent +
         FormatData(type, data) + "\n";
}

bool SameValueName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the value exists (false also when its key does not).
LONG ValueExists(const KeyName& name, const std::string& value, bool* exists) {
  *exists = false;
  return RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    RegistryValue found;
    if (FindKey(txn, name, false, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
    LONG got = txn.GetValue(key, value, &found);
    *exists = got == ERROR_SUCCESS;
    return got == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : got;
  });
}

// A key of an imported file, checked: the name it resolves to, or why it is skipped.
bool ImportedKeyName(const RegFileKey& key, KeyName* name, std::string* why) {
  if (!ParseKeyName(key.path, KeyNameForm::kRegFile, name)) {
    *why = "the key " + key.path + " is not under a known root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS, "
           "HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG)";
    return false;
  }
  if (key.remove && name->subkey.empty()) {
    *why = "a root key cannot be deleted";
    return false;
  }
  return CheckKeyPath(name->subkey, why) == ERROR_SUCCESS;
}

// Whether text matches a pattern of literal characters, * (any run) and ? (any one), as a
// whole; ASCII letters compared without regard to case unless case_sensitive.
bool Glob(std::string_view pattern, std::string_view text, bool case_sensitive) {
  auto same = [&](char a, char b) {
    return case_sensitive ? a == b
                          : std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // The usual backtracking over the last '*': linear in practice, never recursive.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// What query's /f, /k, /v, /d, /c, /e and /t ask for.
struct Search {
  std::string pattern;  // to match the whole text: /e, else wrapped in '*'
  bool key_names = false;
  bool value_names = false;
  bool data = false;
  bool case_sensitive = false;
  std::optional<DWORD> type;
  std::optional<std::string> value;  // /v NAME or /ve: only that value

  bool Matches(std::string_view text) const { return Glob(pattern, text, case_sensitive); }
  // The value's line, or "" when it is not a match.
  std::string Match(const RegFileValue& v) const {
    if (type.has_value() && v.type != *type) return "";
    if (value.has_value() && !SameValueName(v.name, *value)) return "";
    const std::string shown = FormatData(v.type, v.data);
    if ((value_names && Matches(v.name.empty() ? kDefaultName : v.name)) || (data && Matches(shown))) {
      return ValueLine(v.name, v.type, v.data);
    }
    return "";
  }
};

std::string LeafName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

int SearchCommand(const CommandOptions& options, const KeyName& name, Console& console) {
  Search search;
  const std::string pattern = options.pattern.value_or("*");
  search.pattern = options.exact ? pattern : "*" + pattern + "*";
  search.case_sensitive = options.case_sensitive;
  search.value = options.value;
  const bool where_given = options.search_key_names || options.search_value_names || options.search_data;
  // /t alone finds the values of the type; with /f and no /k, key names are not searched either.
  search.key_names = options.search_key_names || (!where_given && !options.type.has_value());
  search.value_names = options.search_value_names || !where_given;
  search.data = options.search_data || !where_given;
  if (options.type.has_value()) {
    DWORD type = 0;
    if (!ParseTypeName(*options.type, &type)) {
      return Fail(console, "Invalid type " + *options.type +
                               " (REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE).");
    }
    search.type = type;
  }
  std::vector<RegFileKey> keys;
  std::vector<std::string> children;
  LONG r = CollectTree(name, name.display, options.recursive, &keys, &children);
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);

  // In key order: a key whose name matches is a line of its own; the values that match go
  // under their key's name, the block ending with a blank line. Without /s the subkeys of KEY
  // are only named, after its values.
  std::string text = "\n";
  size_t matches = 0;
  auto key_name_matches = [&](const std::string& path) { return search.key_names && search.Matches(LeafName(path)); };
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool named = i > 0 && key_name_matches(keys[i].path);
    std::string lines;
    for (const RegFileValue& v : keys[i].values) {
      std::string line = search.Match(v);
      if (line.empty()) continue;
      lines += line;
      ++matches;
    }
    if (named) ++matches;
    if (named || !lines.empty()) text += keys[i].path + "\n";
    if (!lines.empty()) text += lines + "\n";
  }
  for (const std::string& child : children) {
    if (!key_name_matches(child)) continue;
    text += child + "\n";
    ++matches;
  }
  text += "End of search: " + std::to_string(matches) + " match(es) found.\n";
  console.out << text;
  return 0;
}

}  // namespace

int QueryCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!CommandLineKey(options, console, &name)) return 1;
  if (options.pattern.has_value() || options.type.has_value()) return SearchCommand(options, name, console);
  std::vector<RegFileKey> keys;
  std::vector<std::string> children;
  LONG r = CollectTree(name, name.display, options.recursive, &keys, &children);
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);

  // Each key's block (its name, its values) ends with a blank line; the key asked for shows
  // no block of its own when it has no values. The subkeys' names follow, one a line.
  std::string text = "\n";
  if (!options.value.has_value()) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i == 0 && keys[i].values.empty()) continue;
      text += keys[i].path + "\n";
      for (const RegFileValue& v : keys[i].values) text += ValueLine(v.name, v.type, v.data);
      text += "\n";
    }
    for (const std::string& child : children) text += child + "\n";
    console.out << text;
    return 0;
  }

  const std::string& wanted = *options.value;
  int matches = 0;
  for (const RegFileKey& key : keys) {
    std::string lines;
    for (const RegFileValue& v : key.values) {
      if (SameValueName(v.name, wanted)) lines += ValueLine(v.name, v.type, v.data);
    }
    if (lines.empty() && wanted.empty() && !options.recursive) {
      lines = std::string(kIndent) + kDefaultName + kIndent + "REG_SZ" + kIndent + "(value not set)\n";
    }
    if (lines.empty()) continue;
    ++matches;
    text += key.path + "\n" + lines + "\n";
  }
  if (options.recursive) {
    text += "End of search: " + std::to_string(matches) + " match(es) found.\n";
  } else if (matches == 0) {
    return ReportFailure(console, ERROR_FILE_NOT_FOUND);
  }
  console.out << text;
  return 0;
}

int AddCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!CommandLineKey(options, console, &name)) return 1;
  DWORD type = REG_SZ;
  if (options.type.has_value() && !ParseTypeName(*options.type, &type)) {
    return Fail(console, "Invalid type " + *options.type +
                             " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_DWORD_LITTLE_ENDIAN, "
                             "REG_DWORD_BIG_ENDIAN, REG_QWORD, REG_BINARY or REG_NONE).");
  }
  if (options.separator.has_value() && (type != REG_MULTI_SZ || options.separator->size() != 1)) {
    return Fail(console, "Invalid syntax: /s takes a separator of one character, and only with REG_MULTI_SZ.");
  }
  std::string data, why;
  if (!ParseData(type, options.data, options.separator.value_or(std::string(kMultiSzSeparator)), &data, &why)) {
    return Fail(console, "Invalid data: " + why + ".");
  }
  // Without /v the key's default value is set, as with /ve.
  const std::string value = options.value.value_or("");
  if (!options.force) {
    bool exists = false;
    LONG r = ValueExists(name, value, &exists);
    if (r != ERROR_SUCCESS) return ReportFailure(console, r);
    if (exists && !Confirm(console, "Value " + value + " exists, overwrite(Yes/No)?")) return Canceled(console);
  }
  LONG r = RegistryWrite([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG made = FindKey(txn, name, true, &key);
    return made == ERROR_SUCCESS ? txn.SetValue(key, value, type, data) : made;
  });
  return Committed(console, r, name.root);
}

int DeleteCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!CommandLineKey(options, console, &name)) return 1;
  const bool whole_key = !options.value.has_value() && !options.all_values;
  if (whole_key && name.subkey.empty()) return Fail(console, "Access is denied (a root key cannot be deleted).");
  LONG r = RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    if (found != ERROR_SUCCESS || !options.value.has_value()) return found;
    RegistryValue value;
    return txn.GetValue(key, *options.value, &value);
  });
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);
  if (!options.force) {
    std::string question;
    if (whole_key) {
      question = "Delete the registry key " + name.display + " (Yes/No)?";
    } else if (options.all_values) {
      question = "Delete all values under the registry key " + name.display + " (Yes/No)?";
    } else {
      question = "Delete the registry value " + (options.value->empty() ? kDefaultName : *options.value) + " (Yes/No)?";
    }
    if (!Confirm(console, question)) return Canceled(console);
  }
  r = RegistryWrite([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    if (found != ERROR_SUCCESS) return found;
    if (whole_key) return txn.DeleteTree(key);
    if (options.value.has_value()) return txn.DeleteValue(key, *options.value);
    return txn.DeleteAllValues(key);
  });
  return Committed(console, r, name.root);
}

int ExportCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!CommandLineKey(options, console, &name)) return 1;
  const bool to_output = options.file == kStandardOutput;
  std::string host, why;
  if (!to_output && (!ResolveFileArgument(options.file, &host, &why) || !ReplaceableTarget(host, &why))) {
    return FileFailure(console, options.file, why);
  }
  std::vector<RegFileKey> keys;
  LONG r = CollectTree(name, name.display, true, &keys, nullptr);
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);
  std::string text;
  const RegFileFormat format = options.unicode ? RegFileFormat::kVersion5 : RegFileFormat::kRegedit4;
  if (!FormatRegFile(keys, &text, &why, format)) {
    return Fail(console, "cannot export " + name.display + ": " + why + (options.unicode ? " (REGEDIT4 can)." : "."));
  }
  if (to_output) {
    // The file itself is the output; nothing is said about it.
    console.out << text;
    return 0;
  }
  if (!options.force && FileExists(host) &&
      !Confirm(console, "File " + options.file + " already exists. Overwrite (Yes/No)?")) {
    return Canceled(console);
  }
  if (!ReplaceFileWith(host, text, &why)) return FileFailure(console, options.file, why);
  return Succeed(console);
}

int ImportCommand(const CommandOptions& options, Console& console) {
  const std::string& file = options.file;
  std::string host, bytes, why;
  if (!ResolveFileArgument(file, &host, &why) || !ReadRegFileBytes(host, &bytes, &why)) {
    return FileFailure(console, file, why);
  }
  RegFileContent content;
  if (!ParseRegFile(bytes, &content, &why)) return FileFailure(console, file, why);
  bytes = std::string();  // the parsed keys are all that is needed from here on
  if (!content.registry_file) {
    return FileFailure(console, file,
                       "The specified file is not a registry file. You can import only registry files. (Its first "
                       "line is not REGEDIT4 or Windows Registry Editor Version 5.00; nothing imported.)");
  }
  // Keys that cannot be imported are left out with their values, like the lines the reader
  // left out.
  std::vector<RegFileProblem> problems = std::move(content.problems);
  std::vector<std::pair<const RegFileKey*, KeyName>> keys;
  for (const RegFileKey& key : content.keys) {
    KeyName name;
    if (ImportedKeyName(key, &name, &why)) {
      keys.emplace_back(&key, std::move(name));
    } else {
      problems.push_back(RegFileProblem{key.line, why, "key and its values"});
    }
    for (const RegFileValue& v : key.values) {
      if (v.name.size() > kMaxValueNameLength) {
        problems.push_back(RegFileProblem{
            v.line, "a value name holds at most " + std::to_string(kMaxValueNameLength) + " characters", "value"});
      }
    }
  }
  std::stable_sort(problems.begin(), problems.end(),
                   [](const RegFileProblem& a, const RegFileProblem& b) { return a.line < b.line; });
  for (const RegFileProblem& p : problems) {
    console.err << kTool << ": " << file << ": line " << p.line << ": " << p.why;
    if (!options.strict) console.err << "; " << p.skipped << " skipped";
    console.err << "\n";
  }
  if (options.strict && !problems.empty()) {
    return FileFailure(console, file, "nothing imported: --strict refuses a file with a line it cannot read");
  }
  LONG r = RegistryWrite([&](RegistryTxn& txn) -> LONG {
    for (const auto& [entry, name] : keys) {
      int64_t key = 0;
      if (entry->remove) {
        LONG found = FindKey(txn, name, false, &key);
        if (found == ERROR_FILE_NOT_FOUND) continue;
        if (found == ERROR_SUCCESS) found = txn.DeleteTree(key);
        if (found != ERROR_SUCCESS) return found;
        continue;
      }
      LONG made = FindKey(txn, name, true, &key);
      if (made != ERROR_SUCCESS) return made;
      for (const RegFileValue& v : entry->values) {
        if (v.name.size() > kMaxValueNameLength) continue;  // told above
        LONG done = v.remove ? txn.DeleteValue(key, v.name) : txn.SetValue(key, v.name, v.type, v.data);
        if (done != ERROR_SUCCESS && !(v.remove && done == ERROR_FILE_NOT_FOUND)) return done;
      }
    }
    return ERROR_SUCCESS;
  });
  return Committed(console, r, HKEY_LOCAL_MACHINE);
}

namespace {

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the subkey path `inner` is `outer` or lies below it, names compared as the store
// compares them.
bool SameOrBelow(const std::string& inner, const std::string& outer) {
  const std::string a = Folded(inner), b = Folded(outer);
  return a == b || b.empty() || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '\\');
}

// The key at the path below `top` ("" for top itself, else "\sub\...").
KeyName Below(const KeyName& top, const std::string& relative) {
  KeyName name = top;
  name.display += relative;
  name.subkey += top.subkey.empty() && !relative.empty() ? relative.substr(1) : relative;
  return name;
}

}  // namespace

int CopyCommand(const CommandOptions& options, Console& console) {
  KeyName from, to;
  if (!CommandLineKey(options, console, &from) || !CommandLineKey(options, console, &to, &options.key2)) return 1;
  if (from.root == to.root && SameOrBelow(to.subkey, from.subkey) &&
      (options.recursive || Folded(to.subkey) == Folded(from.subkey))) {
    return Fail(console, Win32ErrorText(ERROR_INVALID_PARAMETER) + " (" + to.display +
                             (Folded(to.subkey) == Folded(from.subkey) ? " is the key copied" : " lies below the key copied") +
                             ")");
  }
  std::vector<RegFileKey> keys;
  std::vector<std::string> children;
  LONG r = CollectTree(from, "", options.recursive, &keys, &children);
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);
  std::string why;
  for (const RegFileKey& key : keys) {
    if (CheckKeyPath(Below(to, key.path).subkey, &why) != ERROR_SUCCESS) {
      return Fail(console, Win32ErrorText(ERROR_INVALID_PARAMETER) + " (" + why + ")");
    }
  }
  if (!options.force) {
    // The values the copy would overwrite, each asked about before anything changes.
    std::vector<std::string> questions;
    r = RegistryRead([&](RegistryTxn& txn) -> LONG {
      for (const RegFileKey& key : keys) {
        const KeyName target = Below(to, key.path);
        int64_t id = 0;
        LONG found = FindKey(txn, target, false, &id);
        if (found == ERROR_FILE_NOT_FOUND) continue;
        if (found != ERROR_SUCCESS) return found;
        for (const RegFileValue& v : key.values) {
          RegistryValue existing;
          LONG got = txn.GetValue(id, v.name, &existing);
          if (got == ERROR_SUCCESS) {
            questions.push_back("Value " + (v.name.empty() ? std::string(kDefaultName) : v.name) + " exists in " +
                                target.display + ", overwrite(Yes/No)?");
          } else if (got != ERROR_FILE_NOT_FOUND) {
            return got;
          }
        }
      }
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return ReportFailure(console, r);
    for (const std::string& question : questions) {
      if (!Confirm(console, question)) return Canceled(console);
    }
  }
  r = RegistryWrite([&](RegistryTxn& txn) -> LONG {
    for (const RegFileKey& key : keys) {
      int64_t id = 0;
      LONG made = FindKey(txn, Below(to, key.path), true, &id);
      if (made != ERROR_SUCCESS) return made;
      for (const RegFileValue& v : key.values) {
        LONG set = txn.SetValue(id, v.name, v.type, v.data);
        if (set != ERROR_SUCCESS) return set;
      }
    }
    return ERROR_SUCCESS;
  });
  return Committed(console, r, to.root);
}

namespace {

// compare's lines, kept or dropped by what /oa, /od, /os or /on asks to see.
class CompareReport {
 public:
  explicit CompareReport(CompareOutput output) : output_(output) {}
  void Same(const std::string& line) {
    if (output_ == CompareOutput::kAll || output_ == CompareOutput::kMatches) text_ += "= " + line + "\n";
  }
  void Differs(char side, const std::string& line) {
    different_ = true;
    if (output_ == CompareOutput::kAll || output_ == CompareOutput::kDifferences) {
      text_ += std::string(1, side) + " " + line + "\n";
    }
  }
  bool different() const { return different_; }
  const std::string& text() const { return text_; }

 private:
  CompareOutput output_;
  bool different_ = false;
  std::string text_;
};

std::string CompareValueLine(const std::string& key, const RegFileValue& v) {
  return "Value: " + key + "  " + (v.name.empty() ? kDefaultName : v.name) + "  " + TypeName(v.type) + "  " +
         FormatData(v.type, v.data);
}

const RegFileValue* FindValue(const RegFileKey& key, const std::string& name) {
  for (const RegFileValue& v : key.values) {
    if (SameValueName(v.name, name)) return &v;
  }
  return nullptr;
}

// The values of one pair of keys (all of them, or the one /v or /ve names).
void CompareValues(const RegFileKey& a, const std::string& a_path, const RegFileKey& b, const std::string& b_path,
                   const std::optional<std::string>& only, CompareReport* report) {
  for (const RegFileValue& v : a.values) {
    if (only.has_value() && !SameValueName(v.name, *only)) continue;
    const RegFileValue* other = FindValue(b, v.name);
    if (other != nullptr && other->type == v.type && other->data == v.data) {
      report->Same(CompareValueLine(a_path, v));
      continue;
    }
    report->Differs('<', CompareValueLine(a_path, v));
    if (other != nullptr) report->Differs('>', CompareValueLine(b_path, *other));
  }
  for (const RegFileValue& v : b.values) {
    if (only.has_value() && !SameValueName(v.name, *only)) continue;
    if (FindValue(a, v.name) == nullptr) report->Differs('>', CompareValueLine(b_path, v));
  }
}

}  // namespace

int CompareCommand(const CommandOptions& options, Console& console) {
  KeyName first, second;
  if (!CommandLineKey(options, console, &first) || !CommandLineKey(options, console, &second, &options.key2)) {
    return 1;
  }
  std::vector<RegFileKey> a, b;
  std::vector<std::string> a_children, b_children;
  LONG r = CollectTree(first, "", options.recursive, &a, &a_children);
  if (r == ERROR_SUCCESS) r = CollectTree(second, "", options.recursive, &b, &b_children);
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);
  if (options.value.has_value() && FindValue(a[0], *options.value) == nullptr &&
      FindValue(b[0], *options.value) == nullptr) {
    return ReportFailure(console, ERROR_FILE_NOT_FOUND);
  }
  // Without /s, the subkeys are compared by name only, as keys of their own below the top;
  // with /v or /ve only the one value is compared, in each pair of keys.
  const bool keys_too = !options.value.has_value();
  if (keys_too) {
    for (const std::string& child : a_children) a.push_back(RegFileKey{child, false, {}, 0});
    for (const std::string& child : b_children) b.push_back(RegFileKey{child, false, {}, 0});
  }
  auto index = [](const std::vector<RegFileKey>& keys) {
    std::map<std::string, size_t> by_path;
    for (size_t i = 0; i < keys.size(); ++i) by_path.emplace(Folded(keys[i].path), i);
    return by_path;
  };
  const std::map<std::string, size_t> a_index = index(a), b_index = index(b);
  // A key that one side lacks is named once, not with each key below it.
  auto below_missing = [](const std::string& path, const std::string& missing) {
    return !missing.empty() && SameOrBelow(path, missing);
  };
  CompareReport report(options.output);
  std::string missing;
  for (const RegFileKey& key : a) {
    const std::string folded = Folded(key.path);
    if (below_missing(folded, missing)) continue;
    auto other = b_index.find(folded);
    const std::string a_path = first.display + key.path;
    if (other == b_index.end()) {
      if (keys_too) report.Differs('<', "Key: " + a_path);
      missing = folded;
      continue;
    }
    if (!key.path.empty() && keys_too) report.Same("Key: " + a_path);
    CompareValues(key, a_path, b[other->second], second.display + b[other->second].path, options.value, &report);
  }
  missing.clear();
  for (const RegFileKey& key : b) {
    const std::string folded = Folded(key.path);
    if (below_missing(folded, missing) || a_index.count(folded) > 0 || !keys_too) continue;
    report.Differs('>', "Key: " + second.display + key.path);
    missing = folded;
  }
  console.out << report.text() << "\nResult Compared: " << (report.different() ? "Different" : "Identical") << "\n";
  Succeed(console);
  return report.different() ? kCompareDifferent : 0;
}
