#include "platform/files/host_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// As many links as the host follows in one lookup.
constexpr int kMostLinks = 40;
constexpr int kPathFlags = O_PATH | O_CLOEXEC;
// Walks again at most this often when the last name keeps changing into a link.
constexpr int kPinRounds = 4;

thread_local std::string refusal;

std::string UserName(uid_t uid) {
  char buffer[1024];
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The components of `path` in order; "." and empty ones are dropped.
void Split(const std::string& path, std::vector<std::string>* out) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") out->push_back(std::move(part));
    start = slash + 1;
  }
}

int OpenStart(bool absolute) { return open(absolute ? "/" : ".", kPathFlags | O_DIRECTORY); }

// One directory descriptor held while the walk goes on.
class Cursor {
 public:
  explicit Cursor(int fd) : fd_(fd) {}
  ~Cursor() {
    if (fd_ >= 0) close(fd_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The link open as `fd` (its own inode, stat `st`), named `shown`: its target when root or the
// caller owns it, else the refusal.
int ReadAllowedLink(int fd, const struct stat& st, const std::string& shown, bool last, std::string* target) {
  if (!MayFollowLink(st.st_uid, st.st_nlink, shown, last)) return EACCES;
  std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
  for (;;) {
    const ssize_t n = readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<size_t>(n));
      return target->empty() ? ENOENT : 0;
    }
    buffer.resize(buffer.size() * 2);  // it changed since the stat
  }
}

// "/proc/self/fd/N/rest": this process's own descriptor N names a directory it holds, and the
// walk starts there (its magic link is never read as text). Strips the prefix from *rest and
// returns a new descriptor of N, or -1 when the path is not of that form.
constexpr char kOwnDescriptors[] = "/proc/self/fd/";

int OwnDescriptorStart(std::string* path) {
  const size_t prefix = sizeof kOwnDescriptors - 1;
  if (path->compare(0, prefix, kOwnDescriptors) != 0) return -1;
  size_t end = prefix;
  while (end < path->size() && (*path)[end] >= '0' && (*path)[end] <= '9') ++end;
  if (end == prefix || end - prefix > 9 || end >= path->size() || (*path)[end] != '/') return -1;
  const int held = std::stoi(path->substr(prefix, end - prefix));
  const int fd = fcntl(held, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  path->erase(0, end + 1);
  return fd;
}

// The one-component-at-a-time walk from `start` (owned). `todo` holds the components left, the
// next one last.
int Walk(int start, std::string here, std::vector<std::string> todo, FinalLink final, HostPlace* out) {
  Cursor cursor(start);
  if (cursor.Get() < 0) return errno;
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name.empty() || name == ".") {
      if (todo.empty()) {
        *out = HostPlace(cursor.Release(), ".");
        return 0;
      }
      continue;
    }
    const bool last = todo.empty();
    if (name == "..") {
      const int up = openat(cursor.Get(), "..", kPathFlags | O_DIRECTORY);
      if (up < 0) return errno;
      cursor.Reset(up);
      here = Join(here, "..");
      if (last) {
        *out = HostPlace(cursor.Release(), ".");
        return 0;
      }
      continue;
    }
    if (last && final == FinalLink::kKeep) {
      *out = HostPlace(cursor.Release(), std::move(name));
      return 0;
    }
    const int fd = openat(cursor.Get(), name.c_str(), kPathFlags | O_NOFOLLOW);
    if (fd < 0) {
      if (last && errno == ENOENT) {
        *out = HostPlace(cursor.Release(), std::move(name));
        return 0;
      }
      return errno;
    }
    Cursor next(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return ELOOP;
      std::string target;
      if (const int error = ReadAllowedLink(fd, st, Join(here, name), last, &target); error != 0) return error;
      std::vector<std::string> parts;
      Split(target, &parts);
      if (parts.empty()) parts.push_back(".");  // a link to "/" or "."
      todo.insert(todo.end(), parts.rbegin(), parts.rend());
      if (target[0] == '/') {
        cursor.Reset(OpenStart(true));
        if (cursor.Get() < 0) return errno;
        here = "/";
      }
      continue;
    }
    if (last) {
      *out = HostPlace(cursor.Release(), std::move(name));
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    cursor.Reset(next.Release());
    here = Join(here, name);
  }
  *out = HostPlace(cursor.Release(), ".");
  return 0;
}

// The whole directory part in one call, when no link is on the way: the common case costs one
// lookup. False when a link (or an old kernel) needs the walk above.
bool QuickParent(const std::string& dir, int* fd, int* error) {
  open_how how{};
  how.flags = kPathFlags | O_DIRECTORY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long r = syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how);
  if (r >= 0) {
    *fd = static_cast<int>(r);
    return true;
  }
  *error = errno;
  return *error != ELOOP && *error != ENOSYS && *error != EINVAL && *error != E2BIG && *error != EPERM;
}

}  // namespace

bool FollowsLinkOf(uid_t owner, nlink_t names) {
  const uid_t caller = geteuid();
  if (names > 1) return owner == caller && caller != 0;
  return owner == 0 || owner == caller;
}

bool MayFollowLink(uid_t owner, nlink_t names, const std::string& shown, bool last) {
  if (FollowsLinkOf(owner, names)) return true;
  refusal = "a symbolic link owned by " + UserName(owner) + (names > 1 ? " with " + std::to_string(names) + " names" : "") +
            (last ? "" : " on the way") + " (" + shown + "); not followed as " + UserName(geteuid());
  return false;
}

HostPlace::~HostPlace() {
  if (dir_ >= 0) close(dir_);
}

HostPlace::HostPlace(HostPlace&& other) noexcept : dir_(other.dir_), name_(std::move(other.name_)) {
  other.dir_ = -1;
}

HostPlace& HostPlace::operator=(HostPlace&& other) noexcept {
  if (this != &other) {
    if (dir_ >= 0) close(dir_);
    dir_ = other.dir_;
    name_ = std::move(other.name_);
    other.dir_ = -1;
  }
  return *this;
}

std::string HostPlace::DirectoryPath() const { return DescriptorPath(dir_); }

HostPlace HostPlace::Duplicate() const {
  if (dir_ < 0) {
    errno = EBADF;
    return HostPlace();
  }
  const int fd = fcntl(dir_, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? HostPlace() : HostPlace(fd, name_);
}

int WalkHostPath(const std::string& path, FinalLink final, HostPlace* out) {
  refusal.clear();
  *out = HostPlace();
  if (path.empty()) return ENOENT;
  std::string trimmed = path;
  if (const int own = OwnDescriptorStart(&trimmed); own >= 0) {
    std::vector<std::string> parts;
    Split(trimmed, &parts);
    if (parts.empty()) parts.push_back(".");
    return Walk(own, path.substr(0, path.size() - trimmed.size()), std::vector<std::string>(parts.rbegin(), parts.rend()),
                final, out);
  }
  const bool absolute = path[0] == '/';
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    int fd = -1;
    int error = 0;
    if (QuickParent(dir, &fd, &error)) {
      if (fd < 0) return error;
      struct stat st;
      if (final == FinalLink::kKeep || fstatat(fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode)) {
        *out = HostPlace(fd, last);
        return 0;
      }
      close(fd);  // the last name is a link: the walk judges it
    }
  }
  std::vector<std::string> parts;
  Split(trimmed, &parts);
  if (parts.empty()) parts.push_back(".");
  std::vector<std::string> todo(parts.rbegin(), parts.rend());
  return Walk(OpenStart(absolute), absolute ? "/" : ".", std::move(todo), final, out);
}

int OpenAtPlace(const HostPlace& place, int flags, unsigned mode) {
  if (!place.Valid()) {
    errno = EBADF;
    return -1;
  }
  return openat(place.Directory(), place.Name().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

int OpenHostPath(const std::string& path, FinalLink final, int flags, unsigned mode) {
  const bool truncate = (flags & O_TRUNC) != 0 && (flags & O_PATH) == 0;
  const int access = flags & O_ACCMODE;
  // A link made at the last name since the walk is followed only by walking again.
  for (int round = 0; round < kPinRounds; ++round) {
    HostPlace place;
    if (const int error = WalkHostPath(path, final, &place); error != 0) {
      errno = error;
      return -1;
    }
    const int fd = OpenAtPlace(place, flags & ~O_TRUNC, mode);
    if (fd < 0) {
      if (errno != ELOOP || final == FinalLink::kKeep) return -1;
      continue;
    }
    if (flags & O_PATH) return fd;
    const bool allowed = (access == O_WRONLY || MayReadThrough(place, fd)) &&
                         ((access == O_RDONLY && !truncate) || MayChangeThrough(place, fd));
    struct stat st;
    if (allowed && truncate && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (allowed) return fd;
    close(fd);
    errno = EACCES;
    return -1;
  }
  return -1;
}

namespace {

// Who besides root and the caller may add names to a directory.
struct ForeignWriters {
  bool any = false;     // someone does
  bool shared = false;  // its group or everyone (write bits), not only its owner
  uid_t owner = 0;      // the directory's owner
  gid_t group = 0;      // and group
  mode_t mode = 0;      // and mode
};

bool WritersOf(const HostPlace& place, ForeignWriters* out) {
  struct stat dir;
  if (!place.Valid() || fstat(place.Directory(), &dir) != 0) return false;
  const uid_t me = geteuid();
  out->shared = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  out->any = out->shared || (dir.st_uid != 0 && dir.st_uid != me);
  out->owner = dir.st_uid;
  out->group = dir.st_gid;
  out->mode = dir.st_mode;
  return true;
}

std::string WritersText(const ForeignWriters& writers) {
  return writers.shared ? std::string("others") : UserName(writers.owner);
}

bool InGroup(uid_t uid, gid_t gid) {
  char buffer[1024];
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<size_t>(count));
  for (const gid_t g : groups) {
    if (g == gid) return true;
  }
  return false;
}

// Whether every writer of the directory could read `file` by its mode bits.
bool WritersMayRead(const ForeignWriters& writers, const struct stat& file) {
  if (file.st_mode & S_IROTH) return true;
  if (writers.mode & S_IWOTH) return false;
  if (!(file.st_mode & S_IRGRP)) return false;
  // The directory's group (when it may write) and its owner (when not root or the caller).
  const bool owner_reads = writers.owner == 0 || writers.owner == geteuid() || InGroup(writers.owner, file.st_gid);
  return owner_reads && (!(writers.mode & S_IWGRP) || file.st_gid == writers.group);
}

enum class Verdict { kAllowed, kFailed, kJudge };

// What the file open as `fd`, named in the place's directory, allows without looking at what
// the directory's other writers may do with it; *file and *writers are filled for kJudge.
Verdict Prejudge(const HostPlace& place, int fd, struct stat* file, ForeignWriters* writers) {
  if (fstat(fd, file) != 0) return Verdict::kFailed;
  if (S_ISDIR(file->st_mode) || file->st_nlink <= 1) return Verdict::kAllowed;
  if (!WritersOf(place, writers)) return Verdict::kFailed;
  const uid_t me = geteuid();
  if (!writers->any) return Verdict::kAllowed;                      // only root and the caller add names there
  if (me != 0 && file->st_uid == me) return Verdict::kAllowed;      // the caller's own file: it could anyway
  if (!writers->shared && file->st_uid == writers->owner) return Verdict::kAllowed;  // the writer's own
  return Verdict::kJudge;
}

}  // namespace

bool MayChangeThrough(const HostPlace& place, int fd) {
  struct stat file;
  ForeignWriters writers;
  if (const Verdict v = Prejudge(place, fd, &file, &writers); v != Verdict::kJudge) return v == Verdict::kAllowed;
  const uid_t me = geteuid();
  refusal = "a file with more than one name, in a directory that " + WritersText(writers) +
            " may write; not changed as " + UserName(me);
  errno = EACCES;
  return false;
}

bool MayReadThrough(const HostPlace& place, int fd) {
  struct stat file;
  ForeignWriters writers;
  if (const Verdict v = Prejudge(place, fd, &file, &writers); v != Verdict::kJudge) return v == Verdict::kAllowed;
  if (WritersMayRead(writers, file)) return true;
  const uid_t me = geteuid();
  refusal = "a file with more than one name, in a directory that " + WritersText(writers) +
            " may write, and which they may not read; not read as " + UserName(me);
  errno = EACCES;
  return false;
}

int PinnedHostFile::Open(const std::string& path, FinalLink final, int flags) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  int error = ELOOP;
  // A link made at the last name since the walk is followed only by walking again.
  for (int round = 0; round < kPinRounds && error == ELOOP; ++round) {
    if (error = WalkHostPath(path, final, &place_); error != 0) return error;
    fd_ = OpenAtPlace(place_, flags == 0 ? O_PATH : flags);
    if (fd_ >= 0) return 0;
    error = errno;
    if (final == FinalLink::kKeep) break;
  }
  return error;
}

std::string PinnedHostFile::Path() const { return DescriptorPath(fd_); }

bool PinnedHostFile::IsLink() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISLNK(st.st_mode);
}

bool PinnedHostFile::MayChange() const { return fd_ >= 0 && MayChangeThrough(place_, fd_); }

bool PinnedHostFile::MayRead() const { return fd_ >= 0 && MayReadThrough(place_, fd_); }

PinnedHostFile::~PinnedHostFile() {
  if (fd_ >= 0) close(fd_);
}

int PinHostPath(const std::string& path, bool change, PinnedHostFile* pinned, std::string* use) {
  const size_t prefix = sizeof kOwnDescriptors - 1;
  if (path.size() > prefix && path.compare(0, prefix, kOwnDescriptors) == 0 &&
      path.find_first_not_of("0123456789", prefix) == std::string::npos) {
    *use = path;
    return 0;
  }
  if (const int error = pinned->Open(path, FinalLink::kFollow); error != 0) return error;
  if (change && !pinned->MayChange()) return errno;
  *use = pinned->Path();
  return 0;
}

const std::string& HostWalkRefusal() { return refusal; }

void ClearHostWalkRefusal() { refusal.clear(); }

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
