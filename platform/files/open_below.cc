#include "platform/files/open_below.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What changes in a directory when an entry is added, removed or renamed in it.
struct Stamp {
  dev_t device;
  ino_t inode;
  nlink_t links;
  off_t size;
  timespec modified;
  timespec changed;

  static Stamp Of(const struct stat& st) {
    return Stamp{st.st_dev, st.st_ino, st.st_nlink, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && links == o.links && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

enum class Walk { kNothingOpen, kOpen, kMoved };

// Reads the directory open as `fd` (left open): true when one of its entries is in `opens`;
// otherwise the names of its subdirectories go to *subdirectories.
bool ListLevel(int fd, const host_locks::OpenSet& opens, std::vector<std::string>* subdirectories) {
  const int dup_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup_fd < 0) return false;  // cannot list it: the rename itself will say
  DIR* dir = fdopendir(dup_fd);
  if (dir == nullptr) {
    close(dup_fd);
    return false;
  }
  bool open = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (opens.Contains(st.st_dev, st.st_ino)) {
      open = true;
      break;
    }
    if (S_ISDIR(st.st_mode)) subdirectories->push_back(entry->d_name);
  }
  closedir(dir);
  return open;
}

// One walk of the tree below `top`; *stamps gets each directory's stamp, in the order listed.
Walk WalkOnce(int top, const host_locks::OpenSet& opens, const std::function<void()>& after_listing,
              std::vector<Stamp>* stamps) {
  struct Level {
    dev_t device;
    ino_t inode;
    std::vector<std::string> subdirectories;  // still to visit
  };
  int here = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return Walk::kNothingOpen;  // cannot be read: the rename itself will say
  std::vector<Level> levels;
  Walk result = Walk::kNothingOpen;
  // Lists the directory open as `here` and makes it the deepest level.
  auto enter = [&](const struct stat& st) {
    stamps->push_back(Stamp::Of(st));
    levels.push_back(Level{st.st_dev, st.st_ino, {}});
    const bool open = ListLevel(here, opens, &levels.back().subdirectories);
    if (after_listing) after_listing();
    return open;
  };
  struct stat st;
  if (fstat(here, &st) != 0) {
    close(here);
    return Walk::kNothingOpen;
  }
  if (enter(st)) result = Walk::kOpen;
  while (result == Walk::kNothingOpen) {
    if (levels.back().subdirectories.empty()) {
      levels.pop_back();
      if (levels.empty()) break;
      const int up = openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(here);
      here = up;
      // ".." is not the directory the walk came from: the tree moved under it.
      if (up < 0 || fstat(up, &st) != 0 || st.st_dev != levels.back().device || st.st_ino != levels.back().inode) {
        result = Walk::kMoved;
      }
      continue;
    }
    const std::string name = std::move(levels.back().subdirectories.back());
    levels.back().subdirectories.pop_back();
    const int sub = openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;  // gone (its parent's stamp tells), or not to be read
    if (fstat(sub, &st) != 0) {
      close(sub);
      continue;
    }
    close(here);
    here = sub;
    if (enter(st)) result = Walk::kOpen;
  }
  if (here >= 0) close(here);
  return result;
}

}  // namespace

bool OpenBelow(int top, const host_locks::OpenSet& opens, const std::function<void()>& after_listing) {
  struct stat st;
  if (fstat(top, &st) != 0 || !opens.AnyBut(st.st_dev, st.st_ino)) return false;
  std::vector<Stamp> previous;
  bool have_previous = false;
  for (int walk = 0; walk < kOpenBelowWalks; ++walk) {
    std::vector<Stamp> stamps;
    const Walk result = WalkOnce(top, opens, after_listing, &stamps);
    if (result == Walk::kOpen) return true;
    if (result == Walk::kMoved) {
      have_previous = false;
      continue;
    }
    // Unchanged since the walk before: that walk saw the whole tree as it stood between the two.
    if (have_previous && stamps == previous) return false;
    previous = std::move(stamps);
    have_previous = true;
  }
  return true;
}
