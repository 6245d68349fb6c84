#include "platform/crt/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/crt/temp_name.h"
#include "platform/files/host_walk.h"
#include "platform/files/paths.h"
#include "platform/prefix.h"

namespace {

struct Reservation {
  dev_t dev;
  ino_t ino;
  // Kept open so that the inode cannot be freed and its number given to a file put in its
  // place; it also carries the lock once the file is held.
  int fd;
};

std::mutex& ReservationMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// By host path.
std::map<std::string, Reservation>& Reservations() {
  static auto* reservations = new std::map<std::string, Reservation>;
  return *reservations;
}

// F_OFD_SETLK or F_OFD_GETLK of `type` on the marking byte. For F_OFD_GETLK, *held tells
// whether another open file description holds a lock there.
bool MarkLock(int fd, int command, short type, bool* held = nullptr) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kTempFileLockOffset;
  lock.l_len = 1;
  lock.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  if (held != nullptr) *held = lock.l_type != F_UNLCK;
  return true;
}

// Whether the name `host_path` (not followed) is the file with this device and inode.
bool NameIs(const std::string& host_path, dev_t dev, ino_t ino) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool Resolve(const char* name, std::string* host) {
  if (name == nullptr || !ResolvePath(name, host)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

using ReservationMap = std::map<std::string, Reservation>;

// The record of `name` (its host path in *host), or end() with errno; the caller holds
// ReservationMutex().
ReservationMap::iterator FindReservation(const char* name, std::string* host) {
  if (!Resolve(name, host)) return Reservations().end();
  auto it = Reservations().find(*host);
  if (it == Reservations().end()) errno = ENOENT;
  return it;
}

}  // namespace

void RecordTemporaryFile(const std::string& host_path, int fd, const struct stat& st) {
  std::lock_guard<std::mutex> lock(ReservationMutex());
  auto it = Reservations().find(host_path);
  if (it != Reservations().end()) close(it->second.fd);
  Reservations()[host_path] = Reservation{st.st_dev, st.st_ino, fd};
}

bool OpenTemporaryFile(const std::string& host_path, int flags, int* fd) {
  Reservation reserved;
  {
    std::lock_guard<std::mutex> lock(ReservationMutex());
    auto it = Reservations().find(host_path);
    if (it == Reservations().end()) return false;
    reserved = it->second;
  }
  // Nothing is truncated, created or waited on before the file is known to be the reserved one.
  const int open_flags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int f;
  do {
    f = open(host_path.c_str(), open_flags);
  } while (f < 0 && errno == EINTR);
  *fd = -1;
  if (f < 0) return true;
  struct stat st;
  if (fstat(f, &st) != 0 || st.st_dev != reserved.dev || st.st_ino != reserved.ino) {
    close(f);
    errno = ESTALE;
    return true;
  }
  if (((flags & O_TRUNC) && ftruncate(f, 0) != 0) ||
      fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    close(f);
    errno = saved;
    return true;
  }
  *fd = f;
  return true;
}

int HoldTemporaryFile(const char* name) {
  std::string host;
  std::lock_guard<std::mutex> lock(ReservationMutex());
  auto it = FindReservation(name, &host);
  if (it == Reservations().end()) return -1;
  // Locked first, then checked: a cleaner that removed the name before the lock is seen here.
  if (!MarkLock(it->second.fd, F_OFD_SETLK, F_WRLCK)) return -1;
  if (!NameIs(host, it->second.dev, it->second.ino)) {
    MarkLock(it->second.fd, F_OFD_SETLK, F_UNLCK);
    errno = ESTALE;
    return -1;
  }
  return 0;
}

bool TemporaryFileIntact(const char* name) {
  std::string host;
  std::lock_guard<std::mutex> lock(ReservationMutex());
  auto it = FindReservation(name, &host);
  if (it == Reservations().end()) return false;
  if (NameIs(host, it->second.dev, it->second.ino)) return true;
  errno = ESTALE;
  return false;
}

int RemoveTemporaryFile(const char* name) {
  std::string host;
  std::lock_guard<std::mutex> lock(ReservationMutex());
  auto it = FindReservation(name, &host);
  if (it == Reservations().end()) return -1;
  const Reservation reserved = it->second;
  Reservations().erase(it);
  int result = 0;
  if (!NameIs(host, reserved.dev, reserved.ino)) {
    errno = ESTALE;
    result = -1;
  } else if (unlink(host.c_str()) != 0) {
    result = -1;
  }
  const int saved = errno;
  close(reserved.fd);
  errno = saved;
  return result;
}

uid_t OwnTemporaryFileOwner(int dir_fd) {
  const uid_t me = geteuid();
  if (me != 0) return me;
  const Prefix* prefix = Prefix::Get();
  return prefix != nullptr && prefix->Holds(DescriptorPath(dir_fd)) ? prefix->Owner() : me;
}

bool ListTemporaryFiles(const char* dir, const char* prefix, std::vector<TemporaryFileEntry>* out) {
  out->clear();
  std::string host;
  if (!Resolve(dir, &host)) return false;
  HostPlace place;
  if (const int walked = WalkHostPath(host, FinalLink::kFollow, &place); walked != 0) {
    errno = walked;
    return false;
  }
  const int dir_fd = OpenAtPlace(place, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (dir_fd < 0) return false;
  DIR* d = fdopendir(dir_fd);
  if (d == nullptr) {
    const int saved = errno;
    close(dir_fd);
    errno = saved;
    return false;
  }
  const uid_t own = OwnTemporaryFileOwner(dir_fd);
  const std::string start = prefix == nullptr ? "" : prefix;
  std::string caller_dir = TempNameDirectory(dir);
  while (const dirent* entry = readdir(d)) {
    const std::string leaf = entry->d_name;
    if (!IsTempName(leaf, start)) continue;
    int fd = openat(dir_fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    TemporaryFileEntry found;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && MarkLock(fd, F_OFD_GETLK, F_WRLCK, &found.held)) {
      found.name = caller_dir + leaf;
      found.size = static_cast<std::uint64_t>(st.st_size);
      found.owner = st.st_uid;
      found.own = st.st_uid == own;
      out->push_back(found);
    }
    close(fd);
  }
  closedir(d);
  std::sort(out->begin(), out->end(),
            [](const TemporaryFileEntry& a, const TemporaryFileEntry& b) { return a.name < b.name; });
  return true;
}

int RemoveUnheldTemporaryFile(const char* name) {
  std::string host;
  if (!Resolve(name, &host)) return -1;
  HostPlace place;
  if (const int walked = WalkHostPath(host, FinalLink::kKeep, &place); walked != 0) {
    errno = walked;
    return -1;
  }
  int fd = OpenAtPlace(place, O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st, now;
  int result = 0;
  if (fstat(fd, &st) != 0) {
    result = -1;
  } else if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    result = -1;
  } else if (st.st_uid != OwnTemporaryFileOwner(place.Directory())) {
    // Another user's file: theirs to clean, even when this process could.
    errno = EPERM;
    result = -1;
  } else if (!MayChangeThrough(place, fd)) {
    result = -1;
  } else if (!MarkLock(fd, F_OFD_SETLK, F_WRLCK)) {
    // Held by a running process (its lock), or the lock is not possible here.
    if (errno == EAGAIN || errno == EACCES) errno = EBUSY;
    result = -1;
  } else if (fstatat(place.Directory(), place.Name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
             now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    // Removed or replaced since it was opened.
    errno = ENOENT;
    result = -1;
  } else if (unlinkat(place.Directory(), place.Name().c_str(), 0) != 0) {
    result = -1;
  }
  // The lock is held until the name is gone, so a reserver that takes it later finds no name.
  const int saved = errno;
  close(fd);
  errno = saved;
  return result;
}
