#include "tools/kxreg/commands.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/registry/registry_file.h"
#include "platform/registry/registry_store.h"
#include "tools/kxreg/key_name.h"
#include "tools/kxreg/value_text.h"

namespace {

constexpr char kSuccess[] = "The operation completed successfully.";
constexpr char kNotFound[] = "ERROR: The system was unable to find the given registry key or value.";
constexpr char kCanceled[] = "The operation was canceled by the user.";
constexpr char kIndent[] = "    ";
constexpr char kDefaultName[] = "(Default)";

int Fail(Console& console, const std::string& message) {
  console.err << "ERROR: " << message << "\n";
  return 1;
}

int InvalidKeyName(Console& console) {
  console.err << "ERROR: Invalid key name.\nType \"kxreg --help\" for usage.\n";
  return 1;
}

int ReportFailure(Console& console, LONG code) {
  if (code == ERROR_FILE_NOT_FOUND) {
    console.err << kNotFound << "\n";
    return 1;
  }
  if (code == ERROR_ACCESS_DENIED) return Fail(console, "Access is denied.");
  if (IsRegistryStoreFailure(code)) return Fail(console, RegistryStoreError());
  return Fail(console, "the registry operation failed with code " + std::to_string(code) + ".");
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

LONG FindKey(RegistryTxn& txn, const KeyName& name, bool create, int64_t* key) {
  int64_t root = 0;
  RegistryRootKey(name.root, &root);
  return txn.WalkPath(root, name.subkey, create, key);
}

// The key at `path` with its values, then (recursive) every key below it in enumeration order;
// without recursion, the full names of its direct subkeys go to *children.
LONG Collect(RegistryTxn& txn, int64_t key, const std::string& path, bool recursive,
             std::vector<RegFileKey>* keys, std::vector<std::string>* children) {
  std::vector<RegistryValue> values;
  std::vector<std::pair<std::string, int64_t>> subkeys;
  LONG r = txn.ListValues(key, &values);
  if (r == ERROR_SUCCESS) r = txn.ListSubkeys(key, &subkeys);
  if (r != ERROR_SUCCESS) return r;
  RegFileKey entry;
  entry.path = path;
  for (RegistryValue& v : values) entry.values.push_back(RegFileValue{std::move(v.name), false, v.type, std::move(v.data), 0});
  keys->push_back(std::move(entry));
  for (const auto& [name, child] : subkeys) {
    if (recursive) {
      r = Collect(txn, child, ChildName(path, name), true, keys, nullptr);
      if (r != ERROR_SUCCESS) return r;
    } else {
      children->push_back(ChildName(path, name));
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

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *why = "read error";
    return false;
  }
  *bytes = text.str();
  return true;
}

// Replaces (or creates) path with bytes whole: a temporary file beside it, flushed, renamed.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string* why) {
  mode_t mode = 0;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    saved = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    *why = std::strerror(saved);
  }
  return ok;
}

}  // namespace

int QueryCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!ParseKeyName(options.key, &name)) return InvalidKeyName(console);
  std::vector<RegFileKey> keys;
  std::vector<std::string> children;
  LONG r = RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    if (found != ERROR_SUCCESS) return found;
    return Collect(txn, key, name.display, options.recursive, &keys, &children);
  });
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);

  std::string text;
  if (!options.value.has_value()) {
    for (const RegFileKey& key : keys) {
      text += "\n" + key.path + "\n";
      for (const RegFileValue& v : key.values) text += ValueLine(v.name, v.type, v.data);
    }
    if (!children.empty()) text += "\n";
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
    text += "\n" + key.path + "\n" + lines;
  }
  if (options.recursive) {
    text += "\nEnd of search: " + std::to_string(matches) + " match(es) found.\n";
  } else if (matches == 0) {
    return ReportFailure(console, ERROR_FILE_NOT_FOUND);
  }
  console.out << text;
  return 0;
}

int AddCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!ParseKeyName(options.key, &name)) return InvalidKeyName(console);
  DWORD type = REG_SZ;
  if (options.type.has_value() && !ParseTypeName(*options.type, &type)) {
    return Fail(console, "Invalid type " + *options.type +
                             " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or REG_NONE).");
  }
  if (options.separator.has_value() && (type != REG_MULTI_SZ || options.separator->empty())) {
    return Fail(console, "Invalid syntax: /s takes a non-empty separator and only with REG_MULTI_SZ.");
  }
  std::string data, why;
  if (!ParseData(type, options.data.value_or(""), options.separator.value_or(std::string(kMultiSzSeparator)), &data,
                 &why)) {
    return Fail(console, "Invalid data: " + why + ".");
  }
  if (options.value.has_value() && !options.force) {
    bool exists = false;
    LONG r = RegistryRead([&](RegistryTxn& txn) -> LONG {
      int64_t key = 0;
      RegistryValue value;
      if (FindKey(txn, name, false, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
      LONG got = txn.GetValue(key, *options.value, &value);
      exists = got == ERROR_SUCCESS;
      return got == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : got;
    });
    if (r != ERROR_SUCCESS) return ReportFailure(console, r);
    if (exists && !Confirm(console, "Value " + *options.value + " exists, overwrite(Yes/No)?")) {
      return Canceled(console);
    }
  }
  LONG r = RegistryWrite([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG made = FindKey(txn, name, true, &key);
    if (made != ERROR_SUCCESS || !options.value.has_value()) return made;
    return txn.SetValue(key, *options.value, type, data);
  });
  return r == ERROR_SUCCESS ? Succeed(console) : ReportFailure(console, r);
}

int DeleteCommand(const CommandOptions& options, Console& console) {
  KeyName name;
  if (!ParseKeyName(options.key, &name)) return InvalidKeyName(console);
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
  if (!ParseKeyName(options.key, &name)) return InvalidKeyName(console);
  std::vector<RegFileKey> keys;
  LONG r = RegistryRead([&](RegistryTxn& txn) -> LONG {
    int64_t key = 0;
    LONG found = FindKey(txn, name, false, &key);
    return found == ERROR_SUCCESS ? Collect(txn, key, name.display, true, &keys, nullptr) : found;
  });
  if (r != ERROR_SUCCESS) return ReportFailure(console, r);
  std::string text, why;
  if (!FormatRegFile(keys, &text, &why)) return Fail(console, "cannot export " + name.display + ": " + why + ".");
  if (!options.force && access(options.file.c_str(), F_OK) == 0 &&
      !Confirm(console, "File " + options.file + " already exists. Overwrite (Yes/No)?")) {
    return Canceled(console);
  }
  if (!ReplaceFile(options.file, text, &why)) return Fail(console, "cannot write " + options.file + ": " + why + ".");
  return Succeed(console);
}

int ImportCommand(const CommandOptions& options, Console& console) {
  std::string bytes, why;
  if (!ReadWholeFile(options.file, &bytes, &why)) return Fail(console, "cannot read " + options.file + ": " + why + ".");
  std::vector<RegFileKey> keys;
  if (!ParseRegFile(bytes, &keys, &why)) return Fail(console, options.file + ", " + why + ". Nothing was imported.");
  std::vector<KeyName> names(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!ParseKeyName(keys[i].path, &names[i]) || (keys[i].remove && names[i].subkey.empty())) {
      return Fail(console, options.file + ", line " + std::to_string(keys[i].line) + ": invalid key name " +
                               keys[i].path + ". Nothing was imported.");
    }
  }
  LONG r = RegistryWrite([&](RegistryTxn& txn) -> LONG {
    for (size_t i = 0; i < keys.size(); ++i) {
      int64_t key = 0;
      if (keys[i].remove) {
        LONG found = FindKey(txn, names[i], false, &key);
        if (found == ERROR_FILE_NOT_FOUND) continue;
        if (found == ERROR_SUCCESS) found = txn.DeleteTree(key);
        if (found != ERROR_SUCCESS) return found;
        continue;
      }
      LONG made = FindKey(txn, names[i], true, &key);
      if (made != ERROR_SUCCESS) return made;
      for (const RegFileValue& v : keys[i].values) {
        LONG done = v.remove ? txn.DeleteValue(key, v.name) : txn.SetValue(key, v.name, v.type, v.data);
        if (done != ERROR_SUCCESS && !(v.remove && done == ERROR_FILE_NOT_FOUND)) return done;
      }
    }
    return ERROR_SUCCESS;
  });
  return r == ERROR_SUCCESS ? Succeed(console) : ReportFailure(console, r);
}
