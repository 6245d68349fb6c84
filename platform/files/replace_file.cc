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
#include "platform/files/files.h"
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

std::string NameOf(const std::string& host) {
  const std::string::size_type slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// What is at the place's name: false with the reason when it is anything but a regular file
// (a link included: the name is looked at, never followed); *st zeroed when nothing is there.
bool TargetAt(const HostPlace& place, struct stat* st, std::string* why) {
  if (fstatat(place.Directory(), place.Name().c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      *why = std::strerror(errno);
      return false;
    }
    *st = {};
    return true;
  }
  if (S_ISDIR(st->st_mode)) {
    *why = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *why = kNotARegularFile;
    return false;
  }
  return true;
}

bool Walked(const std::string& host_path, HostPlace* place, std::string* why) {
  if (const int error = WalkHostPath(host_path, FinalLink::kKeep, place); error != 0) {
    *why = error == EACCES && !HostWalkRefusal().empty() ? HostWalkRefusal() : std::strerror(error);
    return false;
  }
  return true;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

constexpr char kTargetChanged[] = "the file was replaced by another while it was written";

}  // namespace

bool ReplaceableTarget(const std::string& host_path, std::string* why) {
  HostPlace place;
  struct stat st;
  return Walked(host_path, &place, why) && TargetAt(place, &st, why);
}

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Begin(const std::string& host_path, const char* prefix, std::string* why) {
  Discard();
  HostPlace place;
  struct stat st;
  if (!Walked(host_path, &place, why) || !TargetAt(place, &st, why)) return false;
  if (faccessat(place.Directory(), ".", W_OK | X_OK, 0) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // The temporary is made in the walked directory itself: its name goes through the held
  // descriptor, whatever the directory's path names by then.
  const std::string dir = place.DirectoryPath();
  errno = 0;
  char* name = _tempnam(dir.c_str(), prefix);
  if (name == nullptr) {
    *why = std::string("cannot make a temporary file beside it: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  std::string temp = name;
  std::free(name);
  // _tempnam falls back to other directories; a rename from one of those could not be atomic.
  if (DirectoryOf(temp) != dir) {
    RemoveTemporaryFile(temp.c_str());
    *why = std::string("cannot make a temporary file beside it: ") + std::strerror(EXDEV);
    return false;
  }
  AddPending(temp);
  target_ = host_path;
  place_ = std::move(place);
  existed_ = st.st_nlink != 0;
  target_dev_ = st.st_dev;
  target_ino_ = st.st_ino;
  temp_ = temp;
  return true;
}

bool FileReplacement::Commit(std::string* why) {
  if (temp_.empty()) {
    *why = std::strerror(ENOENT);
    return false;
  }
  int error = 0;
  // The target as it is now, opened without following a link: it must be the file Begin saw
  // (or still nothing), so that its protection, not that of a file swapped in, passes on.
  int target = OpenAtPlace(place_, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (target < 0 && (errno == EACCES || errno == EPERM)) target = OpenAtPlace(place_, O_PATH);
  struct stat now;
  if (target < 0) {
    error = errno;
  } else if (fstat(target, &now) != 0) {
    error = errno;
  }
  const bool gone = target < 0 && error == ENOENT;
  const bool swapped = error == 0 || gone || error == ELOOP;  // a link now: not the file Begin saw
  bool ok = existed_ ? target >= 0 && error == 0 && S_ISREG(now.st_mode) && now.st_dev == target_dev_ &&
                           now.st_ino == target_ino_
                     : gone;
  if (!ok && swapped) {
    if (target >= 0) close(target);
    *why = kTargetChanged;
    Discard();
    return false;
  }
  int fd = -1;
  if (ok && !(OpenTemporaryFile(temp_, O_RDONLY, &fd) && fd >= 0)) {
    error = errno != 0 ? errno : ESTALE;
    ok = false;
  }
  // A file that was there passes on its owner, group, mode and ACL as far as this process may
  // give them (never its set-id bits); one it may not read passes on its mode only.
  if (ok && existed_ && CopyFileProtectionOf(target, fd) != 0 && errno != EACCES && errno != EPERM) {
    error = errno;
    ok = false;
  }
  if (ok && ((!existed_ && fchmod(fd, NewFileMode()) != 0) || fsync(fd) != 0)) {
    error = errno;
    ok = false;
  }
  if (target >= 0) close(target);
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
  if (ok && renameat(place_.Directory(), NameOf(temp_).c_str(), place_.Directory(), place_.Name().c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    *why = std::strerror(error);
    Discard();
    return false;
  }
  // The new name reaches the disk with the directory. The file is replaced whatever this
  // gives, but a sync that failed is told: the replacement might not survive a power cut.
  const int sync_error = SyncHostDirectory(place_);
  RemoveTemporaryFile(temp_.c_str());  // ends the reservation; the name is the target's now
  temp_.clear();
  place_ = HostPlace();
  if (sync_error != 0) {
    *why = std::string("replaced, but the directory could not be put on the disk: ") + std::strerror(sync_error);
    return false;
  }
  return true;
}

void FileReplacement::Discard() {
  if (temp_.empty()) return;
  DropPending(temp_);
  RemoveTemporaryFile(temp_.c_str());
  temp_.clear();
  place_ = HostPlace();
}

bool ReplaceFileWith(const std::string& host_path, const std::string& bytes, std::string* why) {
  FileReplacement replacement;
  if (!replacement.Begin(host_path, ".kxreplace", why)) return false;
  int fd = -1;
  if (!OpenTemporaryFile(replacement.TemporaryPath(), O_WRONLY, &fd) || fd < 0) {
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
