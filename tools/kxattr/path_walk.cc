#include "tools/kxattr/path_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/files/host_walk.h"
#include "platform/files/paths.h"

namespace {

// The separator a child's name follows: a backslash in drive form (c:\x, \\.\x), else '/'.
std::string ChildPath(const std::string& parent, const std::string& name) {
  const bool drive_form = parent.find('/') == std::string::npos && parent.find('\\') != std::string::npos;
  const char separator = drive_form || (parent.size() == 2 && parent[1] == ':') ? '\\' : '/';
  if (!parent.empty() && (parent.back() == '/' || parent.back() == '\\')) return parent + name;
  return parent + separator + name;
}

// A directory held open while its names wait to be visited; shared by those names.
class Directory {
 public:
  explicit Directory(int fd) : fd_(fd) {}
  ~Directory() {
    if (fd_ >= 0) close(fd_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

struct Pending {
  std::string path;                   // as the visit names it
  std::shared_ptr<Directory> parent;  // where `name` is listed; none for a path given
  std::string name;
};

// The directory `name` in `parent`, opened without following a link and without waiting; an
// invalid descriptor for anything that is not a directory (a link included), -1 with errno
// set to the reason when a directory cannot be opened.
int OpenChildDirectory(int parent, const std::string& name, bool* is_directory) {
  struct stat st;
  *is_directory = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  if (!*is_directory) return -1;
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) *is_directory = false;  // changed since the look
  return fd;
}

// The names in the directory open as `fd` but those of symbolic links, sorted; false with the
// host's reason. The descriptor stays the caller's.
bool ListDirectory(int fd, std::vector<std::string>* names, std::string* why) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = own >= 0 ? fdopendir(own) : nullptr;
  if (dir == nullptr) {
    *why = std::string("cannot list it: ") + std::strerror(errno);
    if (own >= 0) close(own);
    return false;
  }
  int error = 0;
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only by errno
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (entry->d_type == DT_LNK ||
        (entry->d_type == DT_UNKNOWN && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      continue;
    }
    names->push_back(name);
  }
  closedir(dir);
  if (error != 0) {
    *why = std::string("cannot list it: ") + std::strerror(error);
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

// The directory a path given names, reached by the host-path walker (a link on the way only
// under its rule, a final link not followed); -1 as OpenChildDirectory.
int OpenGivenDirectory(const std::string& path, bool* is_directory) {
  *is_directory = false;
  std::string host;
  HostPlace place;
  if (!ResolvePath(path, &host) || WalkHostPath(host, FinalLink::kKeep, &place) != 0) return -1;
  return OpenChildDirectory(place.Directory(), place.Name(), is_directory);
}

}  // namespace

void WalkPaths(const std::vector<std::string>& paths, bool recursive,
               const std::function<void(const std::string& path)>& visit,
               const std::function<void(const std::string& path, const std::string& why)>& failed) {
  for (const std::string& top : paths) {
    std::vector<Pending> pending = {Pending{top, nullptr, ""}};
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      visit(next.path);
      if (!recursive) continue;
      // Each directory is listed from the descriptor its parent's listing reached: a name
      // swapped for a link meanwhile is passed over, never followed.
      bool is_directory = false;
      const int fd = next.parent ? OpenChildDirectory(next.parent->Get(), next.name, &is_directory)
                                 : OpenGivenDirectory(next.path, &is_directory);
      if (!is_directory) continue;
      if (fd < 0) {
        failed(next.path, std::string("cannot list it: ") + std::strerror(errno));
        continue;
      }
      auto directory = std::make_shared<Directory>(fd);
      std::vector<std::string> names;
      std::string why;
      if (!ListDirectory(fd, &names, &why)) {
        failed(next.path, why);
        continue;
      }
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it->find('\\') != std::string::npos) {
          failed(ChildPath(next.path, *it), "a name holding a backslash, which the file layer reads as a separator");
          continue;
        }
        pending.push_back(Pending{ChildPath(next.path, *it), directory, *it});
      }
    }
  }
}
