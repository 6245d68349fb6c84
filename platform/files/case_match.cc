#include "platform/files/case_match.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The entry of `dir` equal to `name` without regard to case, or empty.
std::string FindEntry(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string MatchPathCase(const std::string& host_path) {
  if (host_path.empty() || host_path[0] != '/') return host_path;
  struct stat st;
  if (lstat(host_path.c_str(), &st) == 0) return host_path;  // as written: the common case
  std::string result;
  size_t pos = 1;
  while (pos <= host_path.size()) {
    size_t slash = host_path.find('/', pos);
    if (slash == std::string::npos) slash = host_path.size();
    const std::string component = host_path.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    std::string candidate = result + "/" + component;
    if (lstat(candidate.c_str(), &st) != 0) {
      const std::string entry = FindEntry(result, component);
      if (entry.empty()) {
        // Nothing matches from here on: keep the rest as written.
        return slash >= host_path.size() ? candidate : candidate + host_path.substr(slash);
      }
      candidate = result + "/" + entry;
    }
    result = candidate;
  }
  return result.empty() ? "/" : result;
}
