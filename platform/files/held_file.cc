#include "platform/files/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files/file_object.h"
#include "platform/files/files.h"
#include "platform/files/host_file_locks.h"

HeldFile::~HeldFile() {
  if (fd_ >= 0) close(fd_);
}

int HeldFile::Open(const std::string& host_path) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (const int error = WalkHostPath(host_path, FinalLink::kKeep, &place_); error != 0) return error;
  int fd;
  do {
    fd = OpenAtPlace(place_, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  fd_ = fd;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return 0;
}

namespace {

// Swaps moved to settle where the swapped names went, before giving up.
constexpr int kMostExchanges = 64;

bool Same(const struct stat& st, unsigned long long dev, unsigned long long ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

int HeldFile::ReplaceWith(const std::string& from) {
  if (fd_ < 0) return EBADF;
  HostPlace source;
  if (const int error = WalkHostPath(from, FinalLink::kKeep, &source); error != 0) return error;
  struct stat made, named;
  if (fstatat(source.Directory(), source.Name().c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (fstatat(place_.Directory(), place_.Name().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ESTALE : errno;
  }
  if (!Same(named, dev_, ino_)) return ESTALE;
  // As NT's rename judges the file it would replace.
  const std::unique_ptr<host_locks::OpenFiles> opens = host_locks::OpenFiles::Open();
  if (!ReplaceableByRename(named.st_mode, named.st_dev, named.st_ino, opens.get())) return EACCES;
  const auto exchange = [&] {
    return renameat2(source.Directory(), source.Name().c_str(), place_.Directory(), place_.Name().c_str(),
                     RENAME_EXCHANGE);
  };
  if (exchange() != 0) {
    if (errno == ENOENT) return ESTALE;  // the name holds nothing now
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A volume without exchanges: the rename, after the look above.
    if (HostRenameAt(source, place_, true) != 0) return errno;
  } else {
    // The exchange put whatever the name held at the source's name. The held file there: it is
    // replaced. The new file back there: nothing is replaced. Any other file was put under the
    // name meanwhile; exchanging again takes one of the others back.
    for (int exchanges = 1;; ++exchanges) {
      struct stat back;
      if (fstatat(source.Directory(), source.Name().c_str(), &back, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      if (Same(back, dev_, ino_)) break;
      if (Same(back, made.st_dev, made.st_ino)) return ESTALE;
      if (exchanges == kMostExchanges) return EAGAIN;
      if (exchange() != 0) return errno;
    }
    // The name is replaced; the old file, now under the temporary name, goes. Should that
    // fail, it stays there as a temporary file no process holds (kxsched where --clean).
    unlinkat(source.Directory(), source.Name().c_str(), 0);
  }
  SyncHostDirectory(place_);
  SyncHostDirectory(source);
  return 0;
}
