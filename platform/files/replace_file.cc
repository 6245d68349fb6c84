#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/crt/crt.h"
#include "platform/crt/file_protection.h"
#include "platform/crt/temp_file.h"
#include "platform/files/paths.h"
#include "platform/kernel/console.h"

namespace {

constexpr mode_t kNewFileMode = 0644;

// The temporaries of this process's replacements in progress, removed by the signal path.
std::mutex& PendingMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& Pending() {
  static std::vector<std::string> names;
  return names;
}

BOOL WINAPI RemovePendingOnSignal(DWORD) {
  std::lock_guard<std::mutex> lock(PendingMutex());
  for (const std::string& name : Pending()) RemoveTemporaryFile(name.c_str());
  Pending().clear();
  return FALSE;  // the signal still ends the process
}

void AddPending(const std::string& name) {
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(RemovePendingOnSignal, TRUE); });
  std::lock_guard<std::mutex> lock(PendingMutex());
  Pending().push_back(name);
}

// Forgets `name`; false when the signal path took it (and removed the file) already.
bool DropPending(const std::string& name) {
  std::lock_guard<std::mutex> lock(PendingMutex());
  auto it = std::find(Pending().begin(), Pending().end(), name);
  if (it == Pending().end()) return false;
  Pending().erase(it);
  return true;
}

std::string DirectoryOf(const std::string& host) {
  const std::string::size_type slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The mode the replacement takes: the old file's permission bits (*existed), or the new-file
// mode.
bool TargetMode(const std::string& host_path, mode_t* mode, std::string* why, bool* existed = nullptr) {
  struct stat st;
  if (existed != nullptr) *existed = false;
  if (lstat(host_path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = std::strerror(errno);
      return false;
    }
    const mode_t mask = umask(0);
    umask(mask);
    *mode = kNewFileMode & ~mask;
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = kNotARegularFile;
    return false;
  }
  *mode = st.st_mode & 07777;
  if (existed != nullptr) *existed = true;
  return true;
}

}  // namespace

bool ReplaceableTarget(const std::string& host_path, std::string* why) {
  mode_t mode = 0;
  return TargetMode(host_path, &mode, why);
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Begin(const std::string& host_path, const char* prefix, std::string* why) {
  Discard();
  if (!ReplaceableTarget(host_path, why)) return false;
  const std::string dir = DirectoryOf(host_path);
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  errno = 0;
  char* name = _tempnam(dir.c_str(), prefix);
  if (name == nullptr) {
    *why = std::string("cannot make a temporary file beside it: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  std::string temp = name;
  std::free(name);
  // _tempnam falls back to other directories; a rename from one of those could not be atomic.
  if (!SameFile(DirectoryOf(temp), dir)) {
    RemoveTemporaryFile(temp.c_str());
    *why = std::string("cannot make a temporary file beside it: ") + std::strerror(EXDEV);
    return false;
  }
  AddPending(temp);
  target_ = host_path;
  temp_ = temp;
  return true;
}

bool FileReplacement::Commit(std::string* why) {
  mode_t mode = 0;
  bool existed = false;
  if (temp_.empty() || !TargetMode(target_, &mode, why, &existed)) {
    if (temp_.empty()) *why = std::strerror(ENOENT);
    Discard();
    return false;
  }
  std::string host;
  int fd = -1;
  bool ok = ResolvePath(temp_, &host) && OpenTemporaryFile(host, O_RDONLY, &fd) && fd >= 0;
  int error = ok ? 0 : (errno != 0 ? errno : ESTALE);
  // A file that was there passes on its owner, group, mode and ACL as far as this process may
  // give them; one it may not read passes on its mode only.
  const bool copied = ok && existed && CopyFileProtection(target_.c_str(), temp_.c_str()) == 0;
  if (ok && existed && !copied && errno != EACCES) {
    error = errno;
    ok = false;
  }
  if (ok && ((!copied && fchmod(fd, mode) != 0) || fsync(fd) != 0)) {
    error = errno;
    ok = false;
  }
  if (fd >= 0 && close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  // The name is taken from the signal path first, so that it cannot remove the file once it
  // carries the target's name.
  if (ok && !DropPending(temp_)) {
    error = EINTR;
    ok = false;
  }
  if (ok && rename(host.c_str(), target_.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    *why = std::strerror(error);
    Discard();
    return false;
  }
  RemoveTemporaryFile(temp_.c_str());  // ends the reservation; the name is the target's now
  temp_.clear();
  return true;
}

void FileReplacement::Discard() {
  if (temp_.empty()) return;
  DropPending(temp_);
  RemoveTemporaryFile(temp_.c_str());
  temp_.clear();
}

bool ReplaceFileWith(const std::string& host_path, const std::string& bytes, std::string* why) {
  FileReplacement replacement;
  if (!replacement.Begin(host_path, ".kxreplace", why)) return false;
  std::string host;
  int fd = -1;
  if (!ResolvePath(replacement.TemporaryPath(), &host) || !OpenTemporaryFile(host, O_WRONLY, &fd) || fd < 0) {
    *why = std::strerror(errno != 0 ? errno : ESTALE);
    return false;
  }
  bool ok = true;
  int error = 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
    else error = n < 0 ? errno : EIO;
  }
  if (close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    *why = std::strerror(error);
    return false;
  }
  return replacement.Commit(why);
}
