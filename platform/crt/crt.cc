#include "platform/crt/crt.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/files/paths.h"
#include "platform/prefix.h"
#include "platform/win_error.h"

namespace {

constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kRandomCharacters = 6;
constexpr int kAttemptsPerDirectory = 100;
constexpr mode_t kTempFileMode = 0600;
constexpr char kHostTempDirectory[] = "/tmp";

// errno for a path the resolver refused.
int ErrnoFromResolveError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    default:
      return EINVAL;
  }
}

bool RandomName(std::string* out) {
  unsigned char random[kRandomCharacters];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  out->clear();
  for (unsigned char r : random) out->push_back(kNameCharacters[r % (sizeof kNameCharacters - 1)]);
  return true;
}

bool InsidePrefix(const std::string& host_dir) {
  const Prefix* prefix = Prefix::Get();
  char real_dir[PATH_MAX], real_root[PATH_MAX];
  if (prefix == nullptr || realpath(host_dir.c_str(), real_dir) == nullptr ||
      realpath(prefix->Root().c_str(), real_root) == nullptr) {
    return false;
  }
  std::string_view dir(real_dir), root(real_root);
  return dir == root || (dir.starts_with(root) && dir[root.size()] == '/');
}

// The separator a caller writing `dir` expects back.
char SeparatorFor(std::string_view dir) {
  return IsDrivePath(dir) || dir.find('\\') != std::string_view::npos ? '\\' : '/';
}

// Creates a fresh file in `dir` (as the caller wrote it); on success *name is its name in the
// caller's form. Sets errno on failure.
bool ReserveIn(std::string_view dir, const char* prefix, std::string* name) {
  std::string host_dir;
  if (!ResolvePath(dir, &host_dir)) {
    errno = ErrnoFromResolveError();
    return false;
  }
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (access(host_dir.c_str(), W_OK | X_OK) != 0) return false;
  const char separator = SeparatorFor(dir);
  std::string caller_dir(dir);
  if (caller_dir.back() != '/' && caller_dir.back() != '\\' &&
      !(IsDrivePath(caller_dir) && caller_dir.size() == 2)) {
    caller_dir += separator;
  }
  if (host_dir.back() != '/') host_dir += '/';
  const bool in_prefix = InsidePrefix(host_dir);
  for (int attempt = 0; attempt < kAttemptsPerDirectory; ++attempt) {
    std::string suffix;
    if (!RandomName(&suffix)) return false;
    const std::string file = std::string(prefix) + suffix;
    int fd = open((host_dir + file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kTempFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (in_prefix) Prefix::Get()->ApplyOwnership(fd);
    close(fd);
    *name = caller_dir + file;
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

char* _tempnam(const char* dir, const char* prefix) {
  if (prefix == nullptr) prefix = "";
  if (std::strpbrk(prefix, "/\\") != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // The current directory is named absolutely, so the name stays valid after a change of it.
  char cwd[PATH_MAX];
  const char* current = getcwd(cwd, sizeof cwd);
  const char* candidates[] = {dir, std::getenv("TMP"), std::getenv("TMPDIR"), kHostTempDirectory,
                              current};
  int error = ENOENT;
  for (const char* candidate : candidates) {
    if (candidate == nullptr || candidate[0] == '\0') continue;
    std::string name;
    if (ReserveIn(candidate, prefix, &name)) return strdup(name.c_str());
    error = errno;
  }
  errno = error;
  return nullptr;
}

int _access(const char* path, int mode) {
  int host_mode;
  switch (mode) {
    case 0: host_mode = F_OK; break;
    case 2: host_mode = W_OK; break;
    case 4: host_mode = R_OK; break;
    case 6: host_mode = R_OK | W_OK; break;
    default:
      errno = EINVAL;
      return -1;
  }
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string host;
  if (!ResolvePath(path, &host)) {
    errno = ErrnoFromResolveError();
    return -1;
  }
  return access(host.c_str(), host_mode) == 0 ? 0 : -1;
}

int _strcmpi(const char* a, const char* b) {
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (;; ++a, ++b) {
    int ca = fold(static_cast<unsigned char>(*a));
    int cb = fold(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}
