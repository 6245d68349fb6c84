#include "platform/prefix.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/registry/registry_store.h"

namespace {

constexpr char kPrefixVariable[] = "KESTRIX_PREFIX";
constexpr char kDefaultPrefixName[] = ".kestrix";
constexpr mode_t kNewPrefixMode = 0700;
constexpr int kIdBytes = 8;

std::string Describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

bool MakeDirectory(const std::string& path, mode_t mode, std::string* error) {
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *error = Describe("cannot create prefix", path, errno == 0 ? ENOTDIR : ENOTDIR);
    return false;
  }
  *error = Describe("cannot create prefix", path, errno);
  return false;
}

// mkdir -p for the prefix root itself.
bool MakeDirectories(const std::string& path, std::string* error) {
  for (size_t pos = 1; pos < path.size(); ++pos) {
    if (path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = Describe("cannot create prefix", path, errno);
      return false;
    }
  }
  return MakeDirectory(path, kNewPrefixMode, error);
}

bool MakeLink(const std::string& target, const std::string& link, std::string* error) {
  if (symlink(target.c_str(), link.c_str()) == 0 || errno == EEXIST) return true;
  *error = Describe("cannot create prefix link", link, errno);
  return false;
}

// Reads the id, creating it when absent. Creation writes a private temporary file and links it
// into place, so concurrent first users agree on one id.
bool ReadOrCreateId(const Prefix& prefix, std::string* id, std::string* error) {
  const std::string path = prefix.Path("id");
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char text[2 * kIdBytes + 1] = {};
      ssize_t n = read(fd, text, 2 * kIdBytes);
      close(fd);
      if (n != 2 * kIdBytes) {
        *error = "damaged prefix identifier " + path;
        return false;
      }
      id->assign(text, 2 * kIdBytes);
      return true;
    }
    if (errno != ENOENT) {
      *error = Describe("cannot open", path, errno);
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
    prefix.ApplyOwnership(tfd);
    bool written = write(tfd, text, 2 * kIdBytes + 1) == 2 * kIdBytes + 1 && fsync(tfd) == 0;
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

std::string DefaultRoot() {
  const char* env = std::getenv(kPrefixVariable);
  if (env != nullptr && env[0] != '\0') return env;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "/tmp") + "/" + kDefaultPrefixName;
}

}  // namespace

std::string Prefix::Path(std::string_view relative) const {
  std::string path = root_;
  path += '/';
  path += relative;
  return path;
}

void Prefix::ApplyOwnership(int fd) const {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if ((st.st_uid != owner_ || st.st_gid != group_) && fchown(fd, owner_, group_) != 0) {
    // Not permitted: the file keeps the creator's ownership.
  }
  fchmod(fd, FileMode());
}

bool Prefix::Open(const std::string& root_in, Prefix* out, std::string* error) {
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
  if (!MakeDirectories(root, error)) return false;
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    *error = Describe("cannot open prefix", root, errno);
    return false;
  }
  if (access(root.c_str(), R_OK | W_OK | X_OK) != 0) {
    *error = Describe("cannot open prefix", root, errno);
    return false;
  }
  Prefix p;
  p.root_ = root;
  p.owner_ = st.st_uid;
  p.group_ = st.st_gid;
  p.mode_ = st.st_mode & 0777;
  const mode_t dir_mode = p.mode_;
  if (!MakeDirectory(p.Path("dosdevices"), dir_mode, error) ||
      !MakeDirectory(p.Path("drive_c"), dir_mode, error) ||
      !MakeDirectory(p.Path("drive_c/temp"), dir_mode, error) ||
      !MakeLink("../drive_c", p.Path("dosdevices/c:"), error) ||
      !MakeLink("/", p.Path("dosdevices/z:"), error) || !ReadOrCreateId(p, &p.id_, error) ||
      !CreateRegistryStore(p, error)) {
    return false;
  }
  *out = std::move(p);
  return true;
}

const Prefix* Prefix::Get(std::string* error) {
  static std::once_flag once;
  static Prefix* prefix = nullptr;
  static std::string open_error;
  std::call_once(once, [] {
    Prefix* p = new Prefix;
    if (Open(DefaultRoot(), p, &open_error)) {
      prefix = p;
    } else {
      delete p;
    }
  });
  if (prefix == nullptr && error != nullptr) *error = open_error;
  return prefix;
}
