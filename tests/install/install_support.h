// Helpers of the tests of the installed tree and of the Debian packages: shell commands, the
// list of programs the project installs, and a directory's names. Any thread may call them;
// none keeps state.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_support.h"

namespace kxtest {

inline RunResult Shell(const std::string& script, const std::vector<std::string>& env = {}) {
  return Run("/bin/sh", {"-c", script}, env);
}

inline bool HaveCommand(const std::string& name) { return Shell("command -v " + name).status == 0; }

// 'text' as one single-quoted shell word.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The programs the project installs: kxconvert and one per folder of tools/.
inline std::set<std::string> ExpectedTools() {
  std::set<std::string> tools = {"kxconvert"};
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KX_SOURCE_DIR) / "tools")) {
    if (entry.is_directory()) tools.insert(entry.path().filename().string());
  }
  return tools;
}

inline std::set<std::string> NamesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

// Every file and link below `root`, as paths relative to it ("usr/bin/kxsched").
inline std::set<std::string> FilesBelow(const std::filesystem::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory() || it->is_symlink()) files.insert(it->path().lexically_relative(root).string());
  }
  return files;
}

}  // namespace kxtest
