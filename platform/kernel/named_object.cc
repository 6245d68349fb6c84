#include "platform/kernel/named_object.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/debug_hook.h"
#include "platform/kernel/current_ids.h"
#include "platform/prefix.h"
#include "platform/win_error.h"

namespace {

constexpr std::uint32_t kMagic = 0x4b584f42;  // "KXOB"
constexpr std::uint32_t kLayoutVersion = 1;
constexpr size_t kMaxEscapedName = 180;
constexpr int kMaxOpenAttempts = 16;
// Where LockForProcess locks a byte: past any payload, so that no other lock of the file meets it.
constexpr off_t kProcessLockOffset = off_t{1} << 62;
// Where the per-owner object directories are made: memory-backed, as page-file objects are.
constexpr char kObjectRoot[] = "/dev/shm";
constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kSharedDirectoryMode = 02770;
// The prefix's file that names its object directory, and the size of that name's random part.
constexpr char kDirectoryRecord[] = "objects";
constexpr size_t kDirectoryTagBytes = 8;
constexpr size_t kMaxRecordBytes = 128;
// The kernel's random id of the running boot.
constexpr char kBootIdFile[] = "/proc/sys/kernel/random/boot_id";

struct Holder {
  std::int32_t pid;
  std::uint32_t reserved;
  std::uint64_t start_time;
};

struct Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t kind;
  std::uint32_t holder_count;
  std::uint64_t payload_size;
  Holder holders[1];  // holder_count entries follow, up to the end of the header page
};

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t MaxHolders() { return (PageSize() - offsetof(Header, holders)) / sizeof(Holder); }

// The process's start time in clock ticks since boot (field 22 of /proc/PID/stat), and whether
// it is a zombie; nullopt when the process does not exist.
struct ProcessState {
  std::uint64_t start_time;
  bool zombie;
};

std::optional<ProcessState> ReadProcessState(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return std::nullopt;
  ProcessState state{0, false};
  char status = ' ';
  unsigned long long start = 0;
  // After ')': state (field 3), then fields 4..21, then starttime (field 22).
  if (std::sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d "
                         "%*d %*d %llu",
                  &status, &start) != 2) {
    return std::nullopt;
  }
  state.start_time = start;
  state.zombie = status == 'Z' || status == 'X';
  return state;
}

std::uint64_t OwnStartTime() {
  static const std::uint64_t start = [] {
    std::optional<ProcessState> state = ReadProcessState(CurrentProcessId());
    return state ? state->start_time : 0;
  }();
  return start;
}

bool HolderAlive(const Holder& holder) {
  if (holder.pid == CurrentProcessId()) return holder.start_time == OwnStartTime();
  if (holder.pid <= 0) return false;
  if (kill(holder.pid, 0) != 0 && errno == ESRCH) return false;
  std::optional<ProcessState> state = ReadProcessState(holder.pid);
  if (!state) return errno == EACCES;  // exists but cannot be read: count it as alive
  return !state->zombie && state->start_time == holder.start_time;
}

// Drops the holders that no longer run; returns how many are left.
std::uint32_t DropDeadHolders(Header* header) {
  std::uint32_t kept = 0;
  std::uint32_t count = header->holder_count;
  if (count > MaxHolders()) count = 0;  // damaged: nobody can be trusted to hold it
  for (std::uint32_t i = 0; i < count; ++i) {
    if (HolderAlive(header->holders[i])) header->holders[kept++] = header->holders[i];
  }
  header->holder_count = kept;
  return kept;
}

// The directory that holds the prefix's objects, opened once per process; fd < 0 when it is
// missing, foreign or unusable (`error` says which).
struct ObjectDirectory {
  int fd = -1;
  std::string path;
  std::string error;
};

// Why an object directory with these attributes may not be used; empty when it may. It is the
// prefix owner's alone; a shared prefix's is open to its group as well (only members and root
// can give a directory that group), and never to others.
std::string DirectoryFault(const Prefix& prefix, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != prefix.Owner()) {
    return "it is owned by " + DescribeUser(st.st_uid) + ", not by the prefix's owner " +
           DescribeUser(prefix.Owner());
  }
  if (prefix.GroupShared()) {
    if (st.st_gid != prefix.Group()) {
      return "its group is gid " + std::to_string(st.st_gid) + ", not the prefix's group (gid " +
             std::to_string(prefix.Group()) + ")";
    }
    if (st.st_mode & 0007) return "others may use it (mode " + OctalMode(st.st_mode) + ")";
    if ((st.st_mode & S_IRWXG) != S_IRWXG) return "its group may not use it (mode " + OctalMode(st.st_mode) + ")";
    return std::string();
  }
  if (st.st_mode & 0077) return "group or others may use it (mode " + OctalMode(st.st_mode) + ")";
  return std::string();
}

// Why an object file may not be used; empty when it may.
std::string ObjectFault(const Prefix& prefix, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  const bool owned = st.st_uid == prefix.Owner() || (prefix.GroupShared() && st.st_gid == prefix.Group());
  if (!owned) {
    return "it is owned by " + DescribeUser(st.st_uid) + ", not by the prefix's owner " +
           DescribeUser(prefix.Owner());
  }
  if (st.st_mode & S_IWOTH) return "others may write it (mode " + OctalMode(st.st_mode) + ")";
  return std::string();
}

void ReportRefusal(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "kestrix: refusing named object %s: %s\n", path.c_str(), why.c_str());
}

// The directory is the prefix owner's, so its owner (or root) may take a refused file away.
std::string WithRemedy(const Prefix& prefix, const std::string& path, const std::string& fault) {
  const uid_t me = geteuid();
  if (me != prefix.Owner() && me != 0) return fault;
  return fault + "; remove it (rm " + path + ")";
}

// Tells why an object file this process may not open is in the way: whose it is.
void ReportUnopenable(const Prefix& prefix, int dir_fd, const std::string& dir_path, const std::string& leaf) {
  struct stat st;
  if (fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const std::string path = dir_path + "/" + leaf;
  std::string fault = "it cannot be opened (" + std::string(std::strerror(EACCES)) + ")";
  if (st.st_uid != prefix.Owner())
    fault = "it is owned by " + DescribeUser(st.st_uid) + ", not by the prefix's owner " + DescribeUser(prefix.Owner());
  ReportRefusal(path, WithRemedy(prefix, path, fault));
}

// An exclusive flock held for the life of the object; RAII.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// A descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// "kestrix-UID" or "kestrix-UID-gGID", then "-" and kDirectoryTagBytes random bytes in hex.
std::string DirectoryStem(const Prefix& prefix) {
  std::string stem = "kestrix-" + std::to_string(prefix.Owner());
  if (prefix.GroupShared()) stem += "-g" + std::to_string(prefix.Group());
  return stem + "-";
}

bool IsDirectoryName(const Prefix& prefix, const std::string& name) {
  const std::string stem = DirectoryStem(prefix);
  if (name.size() != stem.size() + 2 * kDirectoryTagBytes || name.compare(0, stem.size(), stem) != 0) return false;
  for (size_t i = stem.size(); i < name.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// Why the record file may not be trusted; empty when it may. It is the prefix's, as the id is.
std::string RecordFault(const Prefix& prefix, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  const bool owned = st.st_uid == prefix.Owner() || (prefix.GroupShared() && st.st_gid == prefix.Group());
  if (!owned) {
    return "it is owned by " + DescribeUser(st.st_uid) + ", not by the prefix's owner " + DescribeUser(prefix.Owner());
  }
  if (st.st_mode & S_IWOTH) return "others may write it (mode " + OctalMode(st.st_mode) + ")";
  return std::string();
}

// Opens the directory `name` under kObjectRoot when it is this prefix's; otherwise -1 and
// *fault says why (empty when it does not exist).
int OpenRecordedDirectory(const Prefix& prefix, const std::string& name, std::string* fault) {
  fault->clear();
  const std::string path = std::string(kObjectRoot) + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    if (lstat(path.c_str(), &st) == 0) {
      *fault = DirectoryFault(prefix, st);
      if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) *fault += ", owned by " + DescribeUser(st.st_uid);
    }
    if (fault->empty()) *fault = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    *fault = std::strerror(errno);
  } else {
    *fault = DirectoryFault(prefix, st);
  }
  if (!fault->empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// Makes a new directory of a random name for the prefix's objects; -1 with *error on failure.
int MakeObjectDirectory(const Prefix& prefix, std::string* name, std::string* error) {
  const bool shared = prefix.GroupShared();
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    unsigned char bytes[kDirectoryTagBytes];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      *error = std::string("cannot make a named object directory: ") + std::strerror(errno);
      return -1;
    }
    *name = DirectoryStem(prefix);
    for (unsigned char byte : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      *name += hex;
    }
    const std::string path = std::string(kObjectRoot) + "/" + *name;
    if (mkdir(path.c_str(), kPrivateDirectoryMode) != 0) {
      if (errno == EEXIST) continue;  // someone else's, by chance or not: another name
      *error = "cannot create " + path + ": " + std::strerror(errno);
      return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return -1;
    }
    // It takes the prefix's owner and group (root gives them away) and then its exact mode.
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_uid != prefix.Owner() || st.st_gid != prefix.Group()) &&
        fchown(fd, prefix.Owner(), prefix.Group()) != 0 && fchown(fd, static_cast<uid_t>(-1), prefix.Group()) != 0) {
      // Not permitted; the check below decides.
    }
    // A mode that cannot be set (a sandbox that forbids setgid bits) leaves nothing behind: a
    // shared prefix's group could not use the directory mkdir made.
    const mode_t mode = shared ? kSharedDirectoryMode : kPrivateDirectoryMode;
    std::string fault;
    if (fchmod(fd, mode) != 0) {
      *error = "cannot give named object directory " + path + " the mode " + OctalMode(mode) + ": " +
               std::strerror(errno);
    } else if (fault = fstat(fd, &st) != 0 ? std::string(std::strerror(errno)) : DirectoryFault(prefix, st);
               !fault.empty()) {
      *error = "refusing named object directory " + path + ": " + fault;
    } else {
      return fd;
    }
    close(fd);
    rmdir(path.c_str());
    return -1;
  }
  *error = "cannot create a named object directory in " + std::string(kObjectRoot);
  return -1;
}

// The prefix's object directory. Its name is random and kept in the prefix (kDirectoryRecord),
// so nobody outside the prefix can know it before it exists: a directory someone else made
// under a name they could guess ("kestrix-UID") or saw before it was removed stands in nobody's
// way. The record is read and, when its directory is missing or not the prefix's, replaced,
// under an exclusive lock on it, so every process of the prefix takes the same directory.
ObjectDirectory OpenObjectDirectory(const Prefix& prefix) {
  ObjectDirectory dir;
  const std::string record_path = prefix.Path(kDirectoryRecord);
  // Made with the prefix's ownership and mode (a group member's has the group), so every
  // process of the prefix can lock and rewrite it.
  const int made = prefix.CreateFileOnce(record_path);
  ScopedFd record(open(record_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (record.get() < 0) {
    const int error = made != 0 && made != EEXIST ? made : errno;
    dir.error = error == ELOOP ? "refusing " + record_path + ": it is a symbolic link"
                               : "cannot open " + record_path + ": " + std::strerror(error);
    return dir;
  }
  struct stat st;
  if (fstat(record.get(), &st) != 0) {
    dir.error = "cannot open " + record_path + ": " + std::strerror(errno);
    return dir;
  }
  if (const std::string fault = RecordFault(prefix, st); !fault.empty()) {
    dir.error = "refusing " + record_path + ": " + fault;
    return dir;
  }
  FileLock lock(record.get());
  char text[kMaxRecordBytes + 1];
  const ssize_t n = pread(record.get(), text, kMaxRecordBytes, 0);
  std::string name(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  const bool may_make = geteuid() == prefix.Owner() || geteuid() == 0;
  if (IsDirectoryName(prefix, name)) {
    std::string fault;
    const int fd = OpenRecordedDirectory(prefix, name, &fault);
    if (fd >= 0) {
      dir.fd = fd;
      dir.path = std::string(kObjectRoot) + "/" + name;
      return dir;
    }
    const std::string path = std::string(kObjectRoot) + "/" + name;
    if (!fault.empty() && !may_make) {
      dir.error = "the named object directory " + path + " of " + prefix.Root() + " cannot be used: " + fault +
                  "; the prefix's owner " + DescribeUser(prefix.Owner()) + " makes a new one at its next use";
      return dir;
    }
    if (!fault.empty()) {
      PlatformDebugWhenWritten("named object directory " + path + " is not used: " + fault +
                               "; the prefix's objects go to a new one");
    }
  }
  // Only the owner (or root for it) makes it, so that it is the owner's from the start.
  if (!may_make) {
    dir.error = "the named object directory of " + prefix.Root() + " does not exist yet: the prefix's owner " +
                DescribeUser(prefix.Owner()) + " makes it on first use";
    return dir;
  }
  const int fd = MakeObjectDirectory(prefix, &name, &dir.error);
  if (fd < 0) return dir;
  const std::string line = name + "\n";
  if (ftruncate(record.get(), 0) != 0 ||
      pwrite(record.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    dir.error = "cannot write " + record_path + ": " + std::strerror(errno);
    rmdir((std::string(kObjectRoot) + "/" + name).c_str());
    close(fd);
    return dir;
  }
  dir.fd = fd;
  dir.path = std::string(kObjectRoot) + "/" + name;
  return dir;
}

// The process's object directory; reports a refusal on standard error once.
const ObjectDirectory* Directory() {
  static const ObjectDirectory* dir = [] {
    const Prefix* prefix = Prefix::Get();
    if (prefix == nullptr) return static_cast<ObjectDirectory*>(nullptr);
    auto* d = new ObjectDirectory(OpenObjectDirectory(*prefix));
    if (d->fd < 0) std::fprintf(stderr, "kestrix: %s\n", d->error.c_str());
    return d;
  }();
  return dir;
}

// Whether `leaf` in the object directory is still the file open as fd.
bool SameFile(int dir_fd, int fd, const std::string& leaf) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && fstatat(dir_fd, leaf.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A mapping of the header page; RAII.
class HeaderView {
 public:
  explicit HeaderView(int fd) {
    void* p = mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    header_ = p == MAP_FAILED ? nullptr : static_cast<Header*>(p);
  }
  ~HeaderView() {
    if (header_ != nullptr) munmap(header_, PageSize());
  }
  HeaderView(const HeaderView&) = delete;
  HeaderView& operator=(const HeaderView&) = delete;
  Header* get() const { return header_; }

 private:
  Header* header_;
};

// The process's open named objects, by shared-memory name.
std::mutex& CacheMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::map<std::string, std::weak_ptr<NamedObject>>& Cache() {
  static auto* cache = new std::map<std::string, std::weak_ptr<NamedObject>>;
  return *cache;
}

}  // namespace

std::string NamedObject::LeafName(const char* name) {
  const Prefix* prefix = Prefix::Get();
  if (prefix == nullptr || name == nullptr) return std::string();
  std::string escaped;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  if (escaped.size() > kMaxEscapedName) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name), std::strlen(name), digest);
    std::string hashed(1, '#');
    for (unsigned char byte : digest) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      hashed += hex;
    }
    escaped = std::move(hashed);
  }
  return prefix->Id() + "." + escaped;
}

std::string NamedObject::ObjectPath(const char* name) {
  const std::string leaf = LeafName(name);
  const ObjectDirectory* dir = Directory();
  if (leaf.empty() || dir == nullptr) return std::string();
  return dir->path + "/" + leaf;
}

int NamedObject::OpenPrefixFile(const char* name) {
  const Prefix* prefix = Prefix::Get();
  if (prefix == nullptr || name == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const ObjectDirectory* dir = Directory();
  if (dir == nullptr || dir->fd < 0) {
    errno = EACCES;
    return -1;
  }
  const std::string leaf = prefix->Id() + "!" + name;
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Made once and opened often: the open comes first.
  int fd = openat(dir->fd, leaf.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    fd = prefix->CreateOwnedAt(dir->fd, leaf.c_str(), flags);
    if (fd < 0 && errno == EEXIST) {
      fd = openat(dir->fd, leaf.c_str(), flags);  // made meanwhile
    }
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) ReportRefusal(dir->path + "/" + leaf, "it is a symbolic link");
    errno = error == ELOOP ? EACCES : error;
    return -1;
  }
  struct stat st;
  const std::string fault = fstat(fd, &st) != 0 ? std::strerror(errno) : ObjectFault(*prefix, st);
  if (!fault.empty()) {
    ReportRefusal(dir->path + "/" + leaf, WithRemedy(*prefix, dir->path + "/" + leaf, fault));
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

std::shared_ptr<NamedObject> NamedObject::Open(ObjectKind kind, const char* name,
                                               std::uint64_t payload_size, Mode mode,
                                               const std::function<void(void*)>& initialize,
                                               bool* created) {
  *created = false;
  if (name == nullptr || std::strlen(name) > static_cast<size_t>(MAX_PATH)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const std::string leaf = LeafName(name);
  if (leaf.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // no prefix
    return nullptr;
  }
  const ObjectDirectory* dir = Directory();
  if (dir == nullptr || dir->fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  std::lock_guard<std::mutex> cache_lock(CacheMutex());
  auto cached = Cache().find(leaf);
  if (cached != Cache().end()) {
    if (std::shared_ptr<NamedObject> object = cached->second.lock()) {
      if (object->kind_ != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      return object;
    }
    Cache().erase(cached);
  }

  const Prefix* prefix = Prefix::Get();
  const size_t header_bytes = PageSize();
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // A file this process makes is the prefix's owner's before anything can see it, so that
    // root working in a user's prefix leaves nothing the user would have to refuse.
    bool made_here = false;
    int fd = -1;
    if (mode == Mode::kCreate) {
      fd = prefix->CreateOwnedAt(dir->fd, leaf.c_str(), flags);
      if (fd >= 0) {
        made_here = true;
      } else if (errno != EEXIST) {
        fd = -2;  // told below
      }
    }
    if (fd == -1) {
      fd = openat(dir->fd, leaf.c_str(), flags);
      if (fd < 0 && errno == ENOENT && mode == Mode::kCreate) continue;  // gone again: make it
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP) ReportRefusal(dir->path + "/" + leaf, "it is a symbolic link");
      if (error == EACCES) ReportUnopenable(*prefix, dir->fd, dir->path, leaf);
      errno = error;
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                   : errno == ELOOP ? ERROR_ACCESS_DENIED
                                    : Win32ErrorFromErrno(errno));
      return nullptr;
    }
    {
      struct stat st;
      const std::string fault = fstat(fd, &st) != 0 ? std::strerror(errno) : ObjectFault(*prefix, st);
      if (!fault.empty()) {
        ReportRefusal(dir->path + "/" + leaf, WithRemedy(*prefix, dir->path + "/" + leaf, fault));
        if (made_here && SameFile(dir->fd, fd, leaf)) unlinkat(dir->fd, leaf.c_str(), 0);
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
    std::shared_ptr<NamedObject> object(new NamedObject);
    object->kind_ = kind;
    object->leaf_ = leaf;
    object->dir_fd_ = dir->fd;
    object->fd_ = fd;  // closed by the destructor from here on
    object->header_bytes_ = header_bytes;

    std::uint64_t size = 0;
    bool make = false;
    {
      FileLock lock(fd);
      // The name may have been unlinked (and made again) between the open and the lock.
      if (!SameFile(dir->fd, fd, leaf)) continue;
      struct stat st;
      if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        return nullptr;
      }
      if (st.st_size == 0) {
        make = true;
      } else {
        if (static_cast<size_t>(st.st_size) < header_bytes) make = true;
        HeaderView view(fd);
        Header* header = make ? nullptr : view.get();
        if (!make && header == nullptr) {
          SetLastErrorFromErrno();
          return nullptr;
        }
        if (header != nullptr) {
          // A sync object's payload is exactly its state record; a mapping's is what the
          // file holds past the header.
          bool intact = header->magic == kMagic && header->version == kLayoutVersion &&
                        header->payload_size <= static_cast<std::uint64_t>(st.st_size) - header_bytes &&
                        (kind == ObjectKind::kMapping || header->kind != static_cast<std::uint32_t>(kind) ||
                         header->payload_size == payload_size);
          if (!intact || DropDeadHolders(header) == 0) {
            make = true;  // damaged, or left behind by processes that all died
          } else if (header->kind != static_cast<std::uint32_t>(kind)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
          } else if (header->holder_count >= MaxHolders()) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
          } else {
            size = header->payload_size;
            header->holders[header->holder_count++] = Holder{CurrentProcessId(), 0, OwnStartTime()};
            object->registered_ = true;
          }
        }
      }
      if (make) {
        if (mode == Mode::kOpen) {
          // Nothing alive holds it: it is gone.
          unlinkat(dir->fd, leaf.c_str(), 0);
          SetLastError(ERROR_FILE_NOT_FOUND);
          return nullptr;
        }
        if (st.st_size != 0) {
          // Left behind, or damaged: the new object gets a file of its own, so that its
          // incarnation is not the old one's.
          unlinkat(dir->fd, leaf.c_str(), 0);
          continue;
        }
        size = payload_size;
        if (const int error = prefix->ApplyOwnership(fd); error != 0) {
          errno = error;
          SetLastErrorFromErrno();
          unlinkat(dir->fd, leaf.c_str(), 0);
          return nullptr;
        }
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(header_bytes + size)) != 0) {
          SetLastErrorFromErrno();
          unlinkat(dir->fd, leaf.c_str(), 0);
          return nullptr;
        }
        HeaderView view(fd);
        Header* header = view.get();
        if (header == nullptr) {
          SetLastErrorFromErrno();
          unlinkat(dir->fd, leaf.c_str(), 0);
          return nullptr;
        }
        header->magic = kMagic;
        header->version = kLayoutVersion;
        header->kind = static_cast<std::uint32_t>(kind);
        header->payload_size = size;
        header->holder_count = 1;
        header->holders[0] = Holder{CurrentProcessId(), 0, OwnStartTime()};
        object->registered_ = true;
      }
      object->payload_size_ = size;
      if (kind != ObjectKind::kMapping) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                       static_cast<off_t>(header_bytes));
        if (p == MAP_FAILED) {
          SetLastErrorFromErrno();
          return nullptr;  // the destructor drops the holder entry
        }
        object->payload_ = p;
      }
      if (make && initialize) initialize(object->payload_);
    }
    *created = make;
    Cache()[leaf] = object;
    static const bool at_exit = std::atexit(UnregisterAllAtExit) == 0;
    (void)at_exit;
    return object;
  }
  SetLastError(ERROR_BUSY);
  return nullptr;
}

int NamedObject::LockForProcess(pid_t* holder) const {
  // A classic record lock: unlike an open file description's lock, the kernel names its holder.
  // It is lost when the process closes any descriptor of the file, which it never does while
  // the object is open (one descriptor per object and process).
  *holder = 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kProcessLockOffset;
  lock.l_len = 1;
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    if (fcntl(fd_, F_SETLK, &lock) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
    struct flock held = lock;
    if (fcntl(fd_, F_GETLK, &held) != 0) return errno;
    if (held.l_type != F_UNLCK) {
      *holder = held.l_pid;
      return EAGAIN;
    }
    // Let go between the two calls: try again.
  }
  return EAGAIN;
}

std::string NamedObject::Incarnation() const {
  struct statx sx;
  if (statx(fd_, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) {
    SetLastErrorFromErrno();
    return std::string();
  }
  // The kernel's id of this boot; without it, zeros (device and inode still tell the objects
  // of one boot apart).
  std::string boot(32, '0');
  if (FILE* f = std::fopen(kBootIdFile, "re")) {
    char text[64] = {};
    if (std::fgets(text, sizeof text, f) != nullptr) {
      std::string digits;
      for (const char* c = text; *c != '\0'; ++c) {
        if (std::isxdigit(static_cast<unsigned char>(*c))) digits += *c;
      }
      if (digits.size() == boot.size()) boot = digits;
    }
    std::fclose(f);
  }
  const std::uint64_t device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  const std::uint64_t birth =
      (sx.stx_mask & STATX_BTIME) != 0
          ? static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec
          : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%s-%016llx-%016llx-%016llx", boot.c_str(),
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(sx.stx_ino),
                static_cast<unsigned long long>(birth));
  return text;
}

NamedObject::~NamedObject() {
  if (payload_ != nullptr) munmap(payload_, payload_size_);
  if (fd_ < 0) return;
  Unregister();
  close(fd_);
}

void NamedObject::Unregister() {
  if (!registered_) return;
  registered_ = false;
  FileLock lock(fd_);
  HeaderView view(fd_);
  Header* header = view.get();
  struct stat st;
  if (header == nullptr || fstat(fd_, &st) != 0 || static_cast<size_t>(st.st_size) < header_bytes_ ||
      header->magic != kMagic) {
    return;
  }
  std::uint32_t count = header->holder_count;
  if (count > MaxHolders()) count = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (header->holders[i].pid == CurrentProcessId() && header->holders[i].start_time == OwnStartTime()) {
      header->holders[i] = header->holders[count - 1];
      header->holder_count = --count;
      break;
    }
  }
  if (DropDeadHolders(header) == 0 && SameFile(dir_fd_, fd_, leaf_)) {
    unlinkat(dir_fd_, leaf_.c_str(), 0);
  }
}

void NamedObject::UnregisterAllAtExit() {
  std::lock_guard<std::mutex> cache_lock(CacheMutex());
  for (auto& [name, weak] : Cache()) {
    if (std::shared_ptr<NamedObject> object = weak.lock()) object->Unregister();
  }
}
