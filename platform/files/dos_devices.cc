#include "platform/files/dos_devices.h"

#include <dirent.h>
#include <limits.h>
#include <sys/random.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/debug_hook.h"
#include "platform/files/host_walk.h"
#include "platform/files/paths.h"
#include "platform/prefix.h"
#include "platform/win_error.h"

namespace {

constexpr char kDeviceDirectory[] = "dosdevices";
// Longest name kept: one directory entry.
constexpr size_t kMaxNameLength = NAME_MAX;

// The stored form of a name; false for a name that cannot be one directory entry.
bool StoredName(std::string_view name, std::string* stored) {
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.' ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return false;
  }
  stored->assign(name);
  if (IsDriveName(name)) (*stored)[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return true;
}

bool DeviceDirectory(std::string* dir) {
  const Prefix* prefix = Prefix::Get();
  if (prefix == nullptr) return false;
  *dir = prefix->Path(kDeviceDirectory);
  return true;
}

// The text of the link `name` in the directory open as `dir`, its owner and its number of
// names (all of the one link read), false when it is none.
bool ReadLinkAt(int dir, const char* name, std::string* text, uid_t* owner, nlink_t* names) {
  const int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[PATH_MAX];
  struct stat st;
  const ssize_t n = fstat(fd, &st) == 0 && S_ISLNK(st.st_mode) ? readlinkat(fd, "", buf, sizeof buf) : -1;
  close(fd);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  text->assign(buf, static_cast<size_t>(n));
  *owner = st.st_uid;
  *names = st.st_nlink;
  return true;
}

// Whether `stored` -> `text` is one of the definitions a prefix starts with, which steer
// nowhere whoever made them.
bool IsStock(const std::string& stored, const std::string& text) {
  for (const DefaultDosDevice& device : kDefaultDosDevices) {
    if (stored == device.name && text == device.target) return true;
  }
  return false;
}

// Points `stored` in the directory open as `dir` at `target`, replacing any previous link in
// one step.
bool ReplaceLink(int dir, const std::string& stored, const std::string& target) {
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    SetLastErrorFromErrno();
    return false;
  }
  char suffix[2 * sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
  // Names beginning with "." are never device names, so the staging link is never listed.
  const std::string staging = std::string(".define-") + suffix;
  if (symlinkat(target.c_str(), dir, staging.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (renameat(dir, staging.c_str(), dir, stored.c_str()) != 0) {
    SetLastErrorFromErrno();
    unlinkat(dir, staging.c_str(), 0);
    return false;
  }
  return true;
}

// The stored form of a definition's target, as LookupDosDevice reports it.
bool StoredTarget(DWORD flags, const char* target, std::string* stored) {
  if (flags & DDD_RAW_TARGET_PATH) {
    stored->assign(target);
    return !stored->empty();
  }
  if (target[0] == '\0' || !ResolvePath(target, stored)) return false;
  *stored = NormalHostPath(*stored);
  return true;
}

bool RemoveDefinition(DWORD flags, int dir, const std::string& stored, const char* target) {
  std::string current;
  if (!LookupDosDevice(stored, &current)) return false;
  if (target != nullptr) {
    std::string wanted;
    if (!StoredTarget(flags, target, &wanted)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    bool match = (flags & DDD_EXACT_MATCH_ON_REMOVE) ? current == wanted : current.starts_with(wanted);
    if (!match) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
  }
  if (unlinkat(dir, stored.c_str(), 0) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

DWORD CopyMultiString(const std::vector<std::string>& strings, LPSTR buffer, DWORD max) {
  size_t needed = 1;
  for (const std::string& s : strings) needed += s.size() + 1;
  if (buffer == nullptr || needed > max) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  char* p = buffer;
  for (const std::string& s : strings) {
    std::memcpy(p, s.c_str(), s.size() + 1);
    p += s.size() + 1;
  }
  *p = '\0';
  return static_cast<DWORD>(needed);
}

// What identifies one state of dosdevices/: a change of an entry changes its mtime and ctime.
struct DirectoryStamp {
  std::string path;
  std::uint32_t dev_major = 0, dev_minor = 0;
  std::uint64_t ino = 0;
  struct statx_timestamp mtime {}, ctime {};
  bool operator==(const DirectoryStamp& o) const {
    return path == o.path && dev_major == o.dev_major && dev_minor == o.dev_minor && ino == o.ino &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::mutex static_KeptReadMutex;
std::shared_ptr<const std::vector<DosDeviceEntry>> static_KeptRead;
DirectoryStamp static_KeptStamp;
std::atomic<std::uint64_t> static_DirectoryReads{0};

// Whole-second stamps come from a volume that keeps no fraction; the margin covers its second.
constexpr std::int64_t kWholeSecondMargin = 2;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Whether a change stamped `changed` is old enough, seen at `now`, that any later change gets
// another stamp: older than two ticks of the clock that stamps files (or two seconds on a
// volume that keeps whole seconds).
bool Settled(const struct statx_timestamp& changed, const struct timespec& now) {
  std::int64_t margin = kWholeSecondMargin * kNanosecondsPerSecond;
  if (changed.tv_nsec != 0) {
    struct timespec tick {};
    clock_getres(CLOCK_REALTIME_COARSE, &tick);
    margin = 2 * (static_cast<std::int64_t>(tick.tv_sec) * kNanosecondsPerSecond + tick.tv_nsec);
  }
  const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - changed.tv_sec) * kNanosecondsPerSecond +
                           (now.tv_nsec - static_cast<std::int64_t>(changed.tv_nsec));
  return age > margin;
}

// Reads every definition of the directory `dir`, open as `dir_fd`: each entry that is a stored
// name and a link, read relative to that descriptor.
std::shared_ptr<const std::vector<DosDeviceEntry>> ReadDeviceDirectory(const std::string& dir, int dir_fd) {
  static_DirectoryReads.fetch_add(1);
  auto table = std::make_shared<std::vector<DosDeviceEntry>>();
  const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = list_fd < 0 ? nullptr : fdopendir(list_fd);
  if (d == nullptr) {
    if (list_fd >= 0) close(list_fd);
    return table;
  }
  while (const dirent* entry = readdir(d)) {
    std::string stored;
    if (!StoredName(entry->d_name, &stored) || stored != entry->d_name) continue;
    std::string text;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    uid_t owner = 0;
    nlink_t names = 1;
    if (!ReadLinkAt(dir_fd, stored.c_str(), &text, &owner, &names) || text.empty()) continue;  // not a link, or gone
    DosDeviceEntry e;
    e.name = stored;
    e.link = dir + "/" + stored;
    e.owner = owner;
    e.names = names;
    e.stock = IsStock(stored, text);
    if (text[0] == '\\') {
      e.target = std::move(text);
    } else {
      e.target = NormalHostPath(text[0] == '/' ? text : dir + "/" + text);
      char real[PATH_MAX];
      if (FollowsDosDevice(e) && realpath(e.target.c_str(), real) != nullptr) e.real_target = real;
    }
    table->push_back(std::move(e));
  }
  closedir(d);
  std::sort(table->begin(), table->end(),
            [](const DosDeviceEntry& a, const DosDeviceEntry& b) { return a.name < b.name; });
  return table;
}

}  // namespace

bool IsDriveName(std::string_view name) {
  if (name.size() != 2 || name[1] != ':') return false;
  const char letter = name[0];
  return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

bool FollowsDosDevice(const DosDeviceEntry& entry) {
  const bool host_path = !entry.target.empty() && entry.target[0] == '/';
  return !host_path || entry.stock || FollowsLinkOf(entry.owner, entry.names);
}

bool LookupDosDevice(std::string_view name, std::string* target) {
  std::string stored;
  if (StoredName(name, &stored)) {
    const std::shared_ptr<const std::vector<DosDeviceEntry>> table = DosDeviceTable();
    const auto it = std::lower_bound(table->begin(), table->end(), stored,
                                     [](const DosDeviceEntry& e, const std::string& n) { return e.name < n; });
    if (it != table->end() && it->name == stored) {
      if (FollowsDosDevice(*it)) {
        *target = it->target;
        return true;
      }
      MayFollowLink(it->owner, it->names, it->link, false);  // the refusal names the link and its owner
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
  }
  ClearHostWalkRefusal();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

std::vector<std::string> ListDosDevices() {
  std::vector<std::string> names;
  const std::shared_ptr<const std::vector<DosDeviceEntry>> table = DosDeviceTable();
  for (const DosDeviceEntry& entry : *table) names.push_back(entry.name);
  return names;
}

namespace {

// The calling thread's open scopes and the state the first lookup in them found.
thread_local int static_CallScopes = 0;
thread_local std::shared_ptr<const std::vector<DosDeviceEntry>> static_CallTable;

std::shared_ptr<const std::vector<DosDeviceEntry>> LookAtDeviceDirectory();

}  // namespace

DosDeviceCallScope::DosDeviceCallScope() { ++static_CallScopes; }

DosDeviceCallScope::~DosDeviceCallScope() {
  if (--static_CallScopes == 0) static_CallTable.reset();
}

std::shared_ptr<const std::vector<DosDeviceEntry>> DosDeviceTable() {
  if (static_CallScopes == 0) return LookAtDeviceDirectory();
  if (static_CallTable == nullptr) static_CallTable = LookAtDeviceDirectory();
  return static_CallTable;
}

namespace {

DirectoryStamp StampOf(const std::string& dir, const struct statx& sx) {
  return DirectoryStamp{dir, sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, sx.stx_mtime, sx.stx_ctime};
}

std::shared_ptr<const std::vector<DosDeviceEntry>> LookAtDeviceDirectory() {
  std::string dir;
  if (!DeviceDirectory(&dir)) return std::make_shared<const std::vector<DosDeviceEntry>>();
  // The clock is read before the directory, so that any change after this look is stamped
  // later than `now` less one tick of the timestamps' clock.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr unsigned kStampMask = STATX_INO | STATX_MTIME | STATX_CTIME;
  struct statx sx {};
  if (statx(AT_FDCWD, dir.c_str(), 0, kStampMask, &sx) != 0) return std::make_shared<const std::vector<DosDeviceEntry>>();
  {
    // A kept read is of the directory the walk below reached; whatever the path leads to now,
    // that same unchanged directory answers as it did.
    std::lock_guard<std::mutex> lock(static_KeptReadMutex);
    if (static_KeptRead != nullptr && static_KeptStamp == StampOf(dir, sx)) return static_KeptRead;
  }
  // The directory is reached by the host-path walker and read through that one descriptor: a
  // link that someone other than root and this user put in place of it (or of a directory
  // above it) is not followed, so root never takes definitions from a directory of their
  // choosing.
  PinnedHostFile held;
  const int error = held.Open(dir, FinalLink::kFollow, O_PATH | O_DIRECTORY);
  if (error != 0 || statx(held.Descriptor(), "", AT_EMPTY_PATH, kStampMask, &sx) != 0) {
    if (error == EACCES && !HostWalkRefusal().empty() && PlatformDebugOn()) {
      PlatformDebug("no DOS device is defined: " + dir + ": " + HostWalkRefusal());
    }
    return std::make_shared<const std::vector<DosDeviceEntry>>();
  }
  std::shared_ptr<const std::vector<DosDeviceEntry>> table = ReadDeviceDirectory(dir, held.Descriptor());
  if (Settled(sx.stx_ctime, now)) {
    std::lock_guard<std::mutex> lock(static_KeptReadMutex);
    static_KeptRead = table;
    static_KeptStamp = StampOf(dir, sx);
  }
  return table;
}

}  // namespace

std::uint64_t DosDeviceDirectoryReads() { return static_DirectoryReads.load(); }

BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
  constexpr DWORD kKnownFlags =
      DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM;
  std::string stored, dir;
  if ((dwFlags & ~kKnownFlags) != 0 || lpDeviceName == nullptr || !StoredName(lpDeviceName, &stored)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The change is made in the directory the walker reaches, as the lookups read it.
  PinnedHostFile held;
  if (!DeviceDirectory(&dir) || held.Open(dir, FinalLink::kFollow, O_PATH | O_DIRECTORY) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (dwFlags & DDD_REMOVE_DEFINITION) {
    return RemoveDefinition(dwFlags, held.Descriptor(), stored, lpTargetPath) ? TRUE : FALSE;
  }
  std::string target;
  if (lpTargetPath == nullptr || !StoredTarget(dwFlags, lpTargetPath, &target)) {
    if (lpTargetPath == nullptr || lpTargetPath[0] == '\0') SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ReplaceLink(held.Descriptor(), stored, target) ? TRUE : FALSE;
}

DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
  if (lpDeviceName == nullptr) {
    std::vector<std::string> names = ListDosDevices();
    for (std::string& name : names) {
      if (IsDriveName(name)) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    std::sort(names.begin(), names.end());
    return CopyMultiString(names, lpTargetPath, ucchMax);
  }
  std::string target;
  if (!LookupDosDevice(lpDeviceName, &target)) return 0;
  return CopyMultiString({target}, lpTargetPath, ucchMax);
}
