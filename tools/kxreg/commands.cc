#include "tools/kxreg/commands.h"

#include <strings.h>

#include <algorithm>
#include <iostream>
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

// The command line's KEY: false (after the message) when it is malformed, or a bare root where
// a value is named.
bool CommandLineKey(const CommandOptions& options, Console& console, KeyName* name) {
  if (!ParseKeyName(options.key, KeyNameForm::kCommandLine, name) ||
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

}  // namespace

int QueryCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!CommandLineKey(options, console, &name)) return 1;
  std::vector<RegFileKey> keys;
  std::vector<std::string> children;
  LONG r = RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    if (found != ERROR_SUCCESS) return found;
    return Collect(txn, key, name.display, options.recursive, &keys, &children);
  });
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);

  // Each key's block (its name, its values) ends with a blank line; the key asked for shows
  // no block of its own when it has no values.
  std::string text = "\n";
  if (!options.value.has_value()) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i == 0 && keys[i].values.empty()) continue;
      text += keys[i].path + "\n";
      for (const RegFileValue& v : keys[i].values) text += ValueLine(v.name, v.type, v.data);
      text += "\n";
    }
    for (const std::string& child : children) text += child + "\n";
    if (!children.empty()) text += "\n";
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
  return r == ERROR_SUCCESS ? Succeed(console) : ReportFailure(console, r);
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
  return r == ERROR_SUCCESS ? Succeed(console) : ReportFailure(console, r);
}

int ExportCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!CommandLineKey(options, console, &name)) return 1;
  std::string host, why;
  if (!ResolveFileArgument(options.file, &host, &why) || !ReplaceableTarget(host, &why)) {
    return FileFailure(console, options.file, why);
  }
  std::vector<RegFileKey> keys;
  LONG r = RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    return found == ERROR_SUCCESS ? Collect(txn, key, name.display, true, &keys, nullptr) : found;
  });
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);
  std::string text;
  if (!FormatRegFile(keys, &text, &why)) return Fail(console, "cannot export " + name.display + ": " + why + ".");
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
    // reg.exe imports nothing from such a file and does not call it a failure.
    const std::string text = "line 1: not a registry file (the first line is not REGEDIT4 or Windows Registry "
                             "Editor Version 5.00); nothing imported";
    if (options.strict) return FileFailure(console, file, text);
    console.err << kTool << ": " << file << ": " << text << "\n";
    return Succeed(console);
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
  return r == ERROR_SUCCESS ? Succeed(console) : ReportFailure(console, r);
}
