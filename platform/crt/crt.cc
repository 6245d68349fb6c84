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
#include <vector>

#include "platform/crt/temp_file.h"
#include "platform/crt/temp_name.h"
#include "platform/files/file_attributes.h"
#include "platform/files/host_walk.h"
#include "platform/files/paths.h"
#include "platform/prefix.h"
#include "platform/win_error.h"

namespace {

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
  unsigned char random[kTempNameRandomCharacters];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  out->clear();
  for (unsigned char r : random) out->push_back(kTempNameCharacters[r % (sizeof kTempNameCharacters - 1)]);
  return true;
}

// Whether `dir` (as the caller wrote it) is a directory this process may create files in;
// *host_dir is its host path. Sets errno when not.
bool UsableDirectory(std::string_view dir, std::string* host_dir) {
  if (!ResolvePath(dir, host_dir)) {
    errno = ErrnoFromResolveError();
    return false;
  }
  struct stat st;
  if (stat(host_dir->c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return access(host_dir->c_str(), W_OK | X_OK) == 0;
}

// The directories _tempnam tries, in order: the caller's, $TMP, $TMPDIR, /tmp, the current
// directory (named absolutely, so that a name made there stays valid after a change of it).
std::vector<std::string> TempnamCandidates(const char* dir) {
  char cwd[PATH_MAX];
  const char* current = getcwd(cwd, sizeof cwd);
  std::vector<std::string> candidates;
  const char* const all[] = {dir, std::getenv("TMP"), std::getenv("TMPDIR"), kHostTempDirectory, current};
  for (const char* candidate : all) {
    if (candidate != nullptr && candidate[0] != '\0') candidates.emplace_back(candidate);
  }
  return candidates;
}

// Creates a fresh file in `dir` (as the caller wrote it); on success *name is its name in the
// caller's form. Sets errno on failure.
bool ReserveIn(std::string_view dir, const char* prefix, std::string* name) {
  std::string host_dir;
  if (!UsableDirectory(dir, &host_dir)) return false;
  const std::string caller_dir = TempNameDirectory(dir);
  if (host_dir.back() != '/') host_dir += '/';
  const Prefix* owner = Prefix::Get();
  const bool in_prefix = owner != nullptr && owner->Holds(host_dir);
  for (int attempt = 0; attempt < kAttemptsPerDirectory; ++attempt) {
    std::string suffix;
    if (!RandomName(&suffix)) return false;
    const std::string file = std::string(prefix) + suffix;
    const std::string host_file = host_dir + file;
    // Through the host-path walker: a link someone else planted on the way (a prefix's drive_c
    // or temp made a link by its owner) is not followed by root.
    int fd = OpenHostPath(host_file, FinalLink::kKeep, O_WRONLY | O_CREAT | O_EXCL, kTempFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (in_prefix) {
      if (const int error = owner->ApplyOwnership(fd); error != 0) {
        unlink(host_file.c_str());
        close(fd);
        errno = error;
        return false;
      }
    }
    // Later opens of the name reach only this file (platform/crt/temp_file.h); it is recorded
    // under the host path that the caller's name resolves to.
    struct stat created;
    if (fstat(fd, &created) != 0) {
      close(fd);
      return false;
    }
    std::string key;
    if (!ResolvePath(caller_dir + file, &key)) key = host_file;
    RecordTemporaryFile(key, fd, created);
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
  int error = ENOENT;
  for (const std::string& candidate : TempnamCandidates(dir)) {
    std::string name;
    if (ReserveIn(candidate, prefix, &name)) return strdup(name.c_str());
    error = errno;
  }
  errno = error;
  return nullptr;
}

bool TempnamDirectory(const char* dir, std::string* chosen, std::string* host) {
  int error = ENOENT;
  for (const std::string& candidate : TempnamCandidates(dir)) {
    if (UsableDirectory(candidate, host)) {
      *chosen = candidate;
      return true;
    }
    error = errno;
  }
  errno = error;
  return false;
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
  if (access(host.c_str(), host_mode) != 0) return -1;
  // A read-only file is written by nobody, root included (file_attributes.h).
  struct stat st;
  if ((host_mode & W_OK) != 0 && stat(host.c_str(), &st) == 0 && ReadOnlyFileMode(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int _strcmpi(const char* a, const char* b) {
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (;; ++a, ++b) {
    int ca = fold(static_cast<unsigned char>(*a));
    int cb = fold(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}
