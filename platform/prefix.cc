#include "platform/prefix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/debug_hook.h"
#include "platform/files/host_walk.h"
#include "platform/registry/registry_store.h"

namespace {

constexpr char kPrefixVariable[] = "KESTRIX_PREFIX";
constexpr char kDefaultPrefixName[] = ".kestrix";
constexpr mode_t kNewPrefixMode = 0700;
constexpr mode_t kPrivateTempMode = 0700;
constexpr mode_t kSharedTempMode = 01770;
constexpr int kIdBytes = 8;

std::string Describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Why the walk to `path` failed: the walker's refusal of a link, or the host's reason.
std::string WalkFault(const char* what, const std::string& path, int error) {
  if (error == EACCES && !HostWalkRefusal().empty()) return std::string(what) + " " + path + ": " + HostWalkRefusal();
  return Describe(what, path, error);
}

// Makes a directory; one this call made gets exactly `mode` (the umask does not apply) and the
// given owner and group as far as the process may give them. An existing directory is kept.
// The path is reached by the host-path walker: a link that someone other than root and the
// caller planted in place of a directory of the prefix (or on the way to it) is refused.
bool MakeDirectory(const std::string& path, mode_t mode, uid_t owner, gid_t group,
                   std::string* error) {
  HostPlace place;
  if (const int walked = WalkHostPath(path, FinalLink::kFollow, &place); walked != 0) {
    *error = WalkFault("cannot create prefix", path, walked);
    return false;
  }
  if (mkdirat(place.Directory(), place.Name().c_str(), 0700) == 0) {
    int fd = OpenAtPlace(place, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      *error = Describe("cannot create prefix", path, errno);
      return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid != owner || st.st_gid != group) &&
        fchown(fd, owner, group) != 0 && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
      // Not permitted: the directory keeps the creator's owner and group.
    }
    // Without its mode (a sandbox that forbids setgid bits) the directory is taken away again:
    // kept, it would pass as made, and a shared prefix's group could not use it.
    const bool ok = fchmod(fd, mode) == 0;
    const int saved = errno;
    close(fd);
    if (!ok) {
      *error = "cannot create prefix " + path + ": cannot give it the mode " + OctalMode(mode) + ": " +
               std::strerror(saved);
      unlinkat(place.Directory(), place.Name().c_str(), AT_REMOVEDIR);
    }
    return ok;
  }
  if (errno == EEXIST) {
    struct stat st;
    if (fstatat(place.Directory(), place.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      return true;
    }
    *error = Describe("cannot create prefix", path, ENOTDIR);
    return false;
  }
  *error = Describe("cannot create prefix", path, errno);
  return false;
}

// The database file itself and the log and shared-memory index that SQLite keeps beside it.
constexpr const char* kDatabaseFileSuffixes[] = {"", "-wal", "-shm"};
constexpr const char* kDatabaseCompanionSuffixes[] = {"-wal", "-shm"};
// CreateDatabaseOnce's answer for a side file that must not be opened.
constexpr int kCompanionRefused = EMLINK;

// Takes from the regular file at `path` the permission bits that `allowed` does not give, when
// the process may (root or the file's owner) and the host-path walker lets it change the file
// there; anything else is left as it is. The file is held by an O_PATH descriptor: closing one
// drops no fcntl lock that this process holds on the file, as closing any other would.
void NarrowMode(const std::string& path, mode_t allowed) {
  HostPlace place;
  if (WalkHostPath(path, FinalLink::kKeep, &place) != 0) return;
  const int fd = OpenAtPlace(place, O_PATH);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~allowed) != 0 &&
      (geteuid() == 0 || geteuid() == st.st_uid) && MayChangeThrough(place, fd)) {
    const mode_t narrowed = st.st_mode & allowed;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (chmod(self.c_str(), narrowed) == 0) {
      PlatformDebugWhenWritten(path + " had the mode " + OctalMode(st.st_mode) + ", now " + OctalMode(narrowed) +
                               ": users outside the prefix could open it and lock it");
    } else {
      PlatformDebugWhenWritten("cannot narrow the mode " + OctalMode(st.st_mode) + " of " + path + ": " +
                               std::strerror(errno));
    }
  }
  close(fd);
}

// Whether the side file at `path` (-wal, -shm) may be opened by SQLite, which opens it by name,
// writes it and, as root, gives it the database's owner: absent, or a regular file with one
// name. A second name could be another user's hard link to a file that is not theirs to change;
// anything else would be followed or waited on. 0, or kCompanionRefused.
int CheckDatabaseCompanion(const std::string& path) {
  HostPlace place;
  if (const int error = WalkHostPath(path, FinalLink::kKeep, &place); error != 0) return error;
  struct stat st;
  if (fstatat(place.Directory(), place.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) return 0;
  PlatformDebugWhenWritten(path + (S_ISREG(st.st_mode) ? " has " + std::to_string(st.st_nlink) + " names"
                                                       : " is not a regular file") +
                           ": the database beside it is not opened");
  return kCompanionRefused;
}

bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Why a directory on the way to a prefix of `owner` lets someone other than root, the effective
// user and that owner rename or replace what it holds; empty when nobody else can. `real` is a
// path without links (from realpath), checked up to the root directory, as ssh checks the
// directories above a key file.
std::string AncestorFault(const std::string& real, uid_t owner) {
  std::string dir = real;
  for (;;) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return Describe("cannot check", dir, errno);
    if (st.st_uid != 0 && st.st_uid != geteuid() && st.st_uid != owner) {
      return "the directory " + dir + " above it belongs to " + DescribeUser(st.st_uid) +
             ", who could replace it";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
      return "the directory " + dir + " above it may be written by others (mode " + OctalMode(st.st_mode) +
             "), who could replace it";
    }
    if (dir == "/") return std::string();
    const size_t slash = dir.find_last_of('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

// Whether the effective user may use a prefix directory with these attributes, in the
// directory `parent` (without links) whose attributes are parent_st; when not, *error says why.
// `named` tells whether the caller named the directory itself ($KESTRIX_PREFIX or an explicit
// path) rather than taking the home directory's.
bool MayUse(const std::string& root, const struct stat& st, const std::string& parent,
            const struct stat& parent_st, bool named, std::string* error) {
  if (st.st_mode & S_IWOTH) {
    *error = "refusing prefix " + root + ": it is writable by others (mode " + OctalMode(st.st_mode) + "); ";
    // Only a directory of one's own that is not a shared one such as /tmp should be closed.
    if (st.st_uid == geteuid() && !(st.st_mode & S_ISVTX)) {
      error->append("make it private, e.g. chmod 700 " + root);
    } else {
      error->append("choose a prefix directory of your own, e.g. export " + std::string(kPrefixVariable) +
                    "=$HOME/.kestrix");
    }
    return false;
  }
  const uid_t self = geteuid();
  if (st.st_uid == self) return true;
  // Root serves other users' prefixes only when told to; a member of a group-shared prefix's
  // group uses it the same way.
  const bool group_shared = (st.st_mode & S_IWGRP) && (st.st_mode & S_ISGID);
  if (!named || !(self == 0 || (group_shared && InGroup(st.st_gid)))) {
    *error = "refusing prefix " + root + ": it is owned by " + DescribeUser(st.st_uid) +
             ", not by the effective user " + DescribeUser(self);
    if (self == 0) error->append(" (set KESTRIX_PREFIX to it to use it anyway)");
    return false;
  }
  // In a directory others may write (even a sticky one such as /tmp) anybody could have made
  // the name before its rightful owner did, so another's directory there proves nothing.
  if (parent_st.st_mode & (S_IWGRP | S_IWOTH)) {
    *error = "refusing prefix " + root + ": it is owned by " + DescribeUser(st.st_uid) + " and its directory " +
             parent + " may be written by others (mode " + OctalMode(parent_st.st_mode) +
             "), so anyone could have made it; keep another user's prefix in a directory only root and its "
             "owner may write";
    return false;
  }
  return true;
}

std::string LinkRefusal(const std::string& root) {
  char target[PATH_MAX] = {};
  const ssize_t n = readlink(root.c_str(), target, sizeof target - 1);
  return "refusing prefix " + root + ": it is a symbolic link" + (n > 0 ? std::string(" to ") + target : "") +
         "; name the directory itself";
}

// mkdir -p for the directories above a prefix the caller named.
bool MakeParents(const std::string& root, std::string* error) {
  for (size_t pos = 1; pos < root.size(); ++pos) {
    if (root[pos] != '/') continue;
    std::string part = root.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      const int saved = errno;
      struct stat st;
      // A directory that may be there but cannot be reached is not one to make.
      const bool unreachable = stat(part.c_str(), &st) != 0 && errno == EACCES;
      *error = Describe(unreachable ? "cannot use prefix" : "cannot create prefix", root, saved);
      return false;
    }
  }
  return true;
}

// Makes the link `link` in a directory of the prefix, reached by the walker as above.
bool MakeLink(const std::string& target, const std::string& link, std::string* error) {
  HostPlace place;
  if (const int walked = WalkHostPath(link, FinalLink::kKeep, &place); walked != 0) {
    *error = WalkFault("cannot create prefix link", link, walked);
    return false;
  }
  if (symlinkat(target.c_str(), place.Directory(), place.Name().c_str()) == 0 || errno == EEXIST) return true;
  *error = Describe("cannot create prefix link", link, errno);
  return false;
}

// Why the id file open as fd may not name the prefix's objects; empty when it may. Its bytes go
// into object names, so only the prefix's owner may have written them.
std::string IdFault(const Prefix& prefix, int fd, std::string* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != prefix.Owner()) {
    return "it is owned by " + DescribeUser(st.st_uid) + ", not by the prefix's owner " +
           DescribeUser(prefix.Owner());
  }
  if (st.st_mode & S_IWOTH) return "others may write it (mode " + OctalMode(st.st_mode) + ")";
  if ((st.st_mode & S_IWGRP) && !prefix.GroupShared()) {
    return "its group may write it (mode " + OctalMode(st.st_mode) + ")";
  }
  // The digits, a newline the writer may add, and one byte more to see that nothing follows.
  char text[2 * kIdBytes + 2];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::strerror(errno);
  const size_t digits = 2 * kIdBytes;
  const size_t size = static_cast<size_t>(n);
  const bool exact = size == digits || (size == digits + 1 && text[digits] == '\n');
  if (!exact || std::string_view(text, digits).find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return "it does not hold exactly " + std::to_string(digits) + " lower-case hexadecimal digits";
  }
  id->assign(text, digits);
  return std::string();
}

// Reads the id, creating it when absent. Creation writes a private temporary file and links it
// into place, so concurrent first users agree on one id. The file is never followed through a
// link and must pass IdFault.
bool ReadOrCreateId(const Prefix& prefix, std::string* id, std::string* error) {
  const std::string path = prefix.Path("id");
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const std::string fault = IdFault(prefix, fd, id);
      close(fd);
      if (fault.empty()) return true;
      *error = "refusing prefix identifier " + path + ": " + fault;
      return false;
    }
    if (errno == ELOOP) {
      *error = "refusing prefix identifier " + path + ": it is a symbolic link";
      return false;
    }
    if (errno != ENOENT) {
      *error = Describe("cannot open", path, errno);
      return false;
    }
    // Another user (a member of a shared prefix's group) cannot give the file to the owner.
    if (geteuid() != prefix.Owner() && geteuid() != 0) {
      *error = "prefix " + prefix.Root() + " has no identifier yet: its owner " + DescribeUser(prefix.Owner()) +
               " makes it on first use";
      return false;
    }
    unsigned char bytes[kIdBytes];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      *error = Describe("cannot make an identifier for", path, errno);
      return false;
    }
    char text[2 * kIdBytes + 2];
    for (int i = 0; i < kIdBytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    text[2 * kIdBytes] = '\n';
    std::string temp = path + ".XXXXXX";
    int tfd = mkstemp(temp.data());
    if (tfd < 0) {
      *error = Describe("cannot write", path, errno);
      return false;
    }
    bool written = prefix.ApplyOwnership(tfd) == 0 && write(tfd, text, 2 * kIdBytes + 1) == 2 * kIdBytes + 1 && fsync(tfd) == 0;
    close(tfd);
    if (written && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) written = false;
    int saved = errno;
    unlink(temp.c_str());
    if (!written) {
      *error = Describe("cannot write", path, saved);
      return false;
    }
  }
  *error = "cannot read prefix identifier " + path;
  return false;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The prefix location: $KESTRIX_PREFIX (*named true), else .kestrix in $HOME, else in the
// effective user's home directory from the password database. A home directory that does not
// exist is never made: the password database's is tried instead, and without one the result is
// empty and *error says to set KESTRIX_PREFIX.
std::string DefaultRoot(bool* named, std::string* error) {
  *named = false;
  const char* env = std::getenv(kPrefixVariable);
  if (env != nullptr && env[0] != '\0') {
    // A relative one would name another prefix in every directory a tool is started from.
    if (env[0] != '/') {
      *error = std::string(kPrefixVariable) + " must be an absolute path, not '" + env + "'";
      return std::string();
    }
    *named = true;
    return env;
  }
  const char* home = std::getenv("HOME");
  const bool have_home = home != nullptr && home[0] != '\0';
  if (have_home && IsDirectory(home)) return std::string(home) + "/" + kDefaultPrefixName;
  const passwd* pw = getpwuid(geteuid());
  if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' && IsDirectory(pw->pw_dir)) {
    return std::string(pw->pw_dir) + "/" + kDefaultPrefixName;
  }
  *error = "cannot find a prefix: KESTRIX_PREFIX is unset, ";
  if (have_home) error->append("HOME (" + std::string(home) + ") is not a directory, ");
  error->append("and the effective user " + DescribeUser(geteuid()) +
                " has no home directory; set KESTRIX_PREFIX to the prefix directory");
  return std::string();
}

}  // namespace

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string DescribeUser(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  if (const passwd* pw = getpwuid(uid)) text = std::string(pw->pw_name) + " (" + text + ")";
  return text;
}

std::string Prefix::Path(std::string_view relative) const {
  std::string path = root_;
  path += '/';
  path += relative;
  return path;
}

int Prefix::ApplyOwnership(int fd) const {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if ((st.st_uid != owner_ || st.st_gid != group_) && fchown(fd, owner_, group_) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), group_) != 0) {
    // Not permitted: the file keeps the creator's ownership.
  }
  return fchmod(fd, FileMode()) == 0 ? 0 : errno;
}

int Prefix::CreateFileOnce(const std::string& path) const {
  HostPlace place;
  if (const int walked = WalkHostPath(path, FinalLink::kKeep, &place); walked != 0) return walked;
  const int fd = CreateOwnedAt(place.Directory(), place.Name().c_str(), O_RDWR);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (errno != EEXIST) return errno;
  // What is there must be a file the prefix's processes may change: not a link, and not a
  // second name of another's file planted in a directory someone else may write.
  const int there = OpenAtPlace(place, O_PATH);
  if (there < 0) return errno;
  struct stat st;
  int error = EEXIST;
  if (fstat(there, &st) != 0) {
    error = errno;
  } else if (S_ISLNK(st.st_mode)) {
    error = ELOOP;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (!MayChangeThrough(place, there)) {
    error = EACCES;
  }
  close(there);
  return error;
}

std::string Prefix::CreateFileFault(int error) {
  if (error == ELOOP) return "it is a symbolic link";
  if (error == EINVAL) return "it is not a regular file";
  if (error == kCompanionRefused) return "its -wal or -shm file is a second name, a link or no regular file";
  if (error == EACCES && !HostWalkRefusal().empty()) return HostWalkRefusal();
  return std::string("cannot create: ") + std::strerror(error);
}

std::string Prefix::StorePath(std::string_view relative) const {
  std::string path = real_root_.empty() ? root_ : real_root_;
  path += '/';
  path += relative;
  return path;
}

int Prefix::CreateDatabaseOnce(const std::string& path) const {
  const int made = CreateFileOnce(path);
  if (made != 0 && made != EEXIST) return made;
  for (const char* suffix : kDatabaseCompanionSuffixes) {
    if (const int refused = CheckDatabaseCompanion(path + suffix); refused != 0) return refused;
  }
  if (made == EEXIST) {
    for (const char* suffix : kDatabaseFileSuffixes) NarrowMode(path + suffix, FileMode());
  }
  return made;
}

bool Prefix::Holds(const std::string& host_dir) const {
  char real_dir[PATH_MAX], real_root[PATH_MAX];
  if (realpath(host_dir.c_str(), real_dir) == nullptr || realpath(root_.c_str(), real_root) == nullptr) return false;
  const std::string_view dir(real_dir), root(real_root);
  return dir == root || (dir.starts_with(root) && (root == "/" || dir[root.size()] == '/'));
}

int Prefix::CreateOwnedAt(int dir_fd, const char* leaf, int flags) const {
  // An unnamed file gets its owner and mode first and is then linked in under its name; a
  // name that is taken by then fails the link, as O_EXCL would.
  const int fd = openat(dir_fd, ".", (flags & ~(O_CREAT | O_EXCL)) | O_TMPFILE | O_CLOEXEC, FileMode());
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
    // A file system without unnamed files: made under its name, and given away right after.
    const int named = openat(dir_fd, leaf, flags | O_CREAT | O_EXCL | O_CLOEXEC, FileMode());
    if (named < 0) return -1;
    if (const int error = ApplyOwnership(named); error != 0) {
      unlinkat(dir_fd, leaf, 0);
      close(named);
      errno = error;
      return -1;
    }
    return named;
  }
  if (const int error = ApplyOwnership(fd); error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), dir_fd, leaf, AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool Prefix::Open(const std::string& root, Prefix* out, std::string* error) {
  return OpenAt(root, true, out, error);
}

bool Prefix::OpenAt(const std::string& root_in, bool named, Prefix* out, std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  std::string root = root_in;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      *error = Describe("cannot create prefix", root, errno);
      return false;
    }
    root = std::string(cwd) + "/" + root;
  }
  // The prefix is used by path from here on: nobody but root and its owner may be able to
  // replace it or a directory above it, and it is never reached through a link.
  if (named && !MakeParents(root, error)) return false;
  const size_t slash = root.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : root.substr(0, slash);
  char real[PATH_MAX];
  if (realpath(parent.c_str(), real) == nullptr) {
    *error = Describe("cannot create prefix", root, errno);
    return false;
  }
  struct stat st;
  const bool existed = lstat(root.c_str(), &st) == 0;
  if (!existed && errno == EACCES) {
    *error = Describe("cannot use prefix", root, errno);
    return false;
  }
  if (existed && S_ISLNK(st.st_mode)) {
    *error = LinkRefusal(root);
    return false;
  }
  const uid_t owner = existed ? st.st_uid : geteuid();
  const std::string fault = AncestorFault(real, owner);
  if (!fault.empty()) {
    *error = "refusing prefix " + root + ": " + fault;
    return false;
  }
  if (!MakeDirectory(root, kNewPrefixMode, geteuid(), getegid(), error)) return false;
  struct stat parent_st;
  if (lstat(root.c_str(), &st) != 0 || stat(real, &parent_st) != 0) {
    *error = Describe("cannot open prefix", root, errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = LinkRefusal(root);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = Describe("cannot open prefix", root, ENOTDIR);
    return false;
  }
  if (st.st_uid != owner) {
    *error = "refusing prefix " + root + ": it changed owner while it was opened";
    return false;
  }
  if (!MayUse(root, st, real, parent_st, named, error)) return false;
  if (access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
    *error = Describe("cannot open prefix", root, errno);
    return false;
  }
  Prefix p;
  p.root_ = root;
  p.real_root_ = (std::string_view(real) == "/" ? std::string() : std::string(real)) + root.substr(slash);
  p.owner_ = st.st_uid;
  p.group_ = st.st_gid;
  p.mode_ = st.st_mode & 0777;
  // The folders take the prefix's bits (with its setgid bit, so a shared prefix's files keep
  // its group); the temporary directory is private, or sticky for a shared prefix, so that
  // nobody renames or removes another's temporary file.
  const mode_t dir_mode = st.st_mode & (0777 | S_ISGID);
  const mode_t temp_mode = p.GroupShared() ? kSharedTempMode : kPrivateTempMode;
  if (!MakeDirectory(p.Path("dosdevices"), dir_mode, p.owner_, p.group_, error) ||
      !MakeDirectory(p.Path("drive_c"), dir_mode, p.owner_, p.group_, error) ||
      !MakeDirectory(p.Path("drive_c/temp"), temp_mode, p.owner_, p.group_, error)) {
    return false;
  }
  for (const DefaultDosDevice& device : kDefaultDosDevices) {
    if (!MakeLink(device.target, p.Path(std::string("dosdevices/") + device.name), error)) return false;
  }
  if (!ReadOrCreateId(p, &p.id_, error) || !CreateRegistryStore(p, error)) return false;
  *out = std::move(p);
  return true;
}

const Prefix* Prefix::Get(std::string* error) {
  static std::once_flag once;
  static Prefix* prefix = nullptr;
  static std::string open_error;
  std::call_once(once, [] {
    Prefix* p = new Prefix;
    bool named = false;
    const std::string root = DefaultRoot(&named, &open_error);
    if (!root.empty() && OpenAt(root, named, p, &open_error)) {
      prefix = p;
    } else {
      delete p;
    }
  });
  if (prefix == nullptr && error != nullptr) *error = open_error;
  return prefix;
}
