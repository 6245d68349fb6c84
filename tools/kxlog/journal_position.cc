#include "tools/kxlog/journal_position.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/files/host_walk.h"
#include "platform/prefix.h"

namespace kxlog {

namespace {

// More than a line of the file ever holds.
constexpr std::size_t kMaxLine = 256;
// The file is the forwarder's alone: only the prefix's owner (and root) may open, and so lock, it.
constexpr mode_t kFileMode = 0600;
// How often a file put back at the name after it was taken away is taken away again.
constexpr int kMaxOpenAttempts = 4;

std::string LineOf(const std::string& ring, std::int32_t id) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010" PRIu32, static_cast<std::uint32_t>(id));
  return ring + " " + digits + "\n";
}

// The id of a line "RING LAST\n" written for `ring`; nothing for any other text.
std::optional<std::int32_t> ParseLine(const std::string& text, const std::string& ring) {
  const std::string head = ring + " ";
  if (ring.empty() || text.size() != head.size() + 11 || text.compare(0, head.size(), head) != 0 ||
      text.back() != '\n') {
    return std::nullopt;
  }
  std::uint32_t id = 0;
  for (std::size_t i = head.size(); i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const std::uint64_t next = std::uint64_t{id} * 10 + static_cast<unsigned>(text[i] - '0');
    if (next > UINT32_MAX) return std::nullopt;
    id = static_cast<std::uint32_t>(next);
  }
  return static_cast<std::int32_t>(id);
}

// Why the open file `fd` at the position's name is not one to use: empty for a regular file of
// the prefix's owner, with this one name, that nobody else may open. *owners tells whether it
// is the owner's own file all the same, only open to others (its line is then worth keeping).
std::string FileFault(const Prefix& prefix, int fd, bool* owners) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  *owners = S_ISREG(st.st_mode) && st.st_uid == prefix.Owner() && st.st_nlink == 1;
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != prefix.Owner()) return "it is owned by " + DescribeUser(st.st_uid);
  if (st.st_nlink != 1) return "it has another name";
  if ((st.st_mode & 0077) != 0) return "others may open it (mode " + OctalMode(st.st_mode) + ")";
  return std::string();
}

// The file's text, up to kMaxLine bytes; empty when it cannot be read.
std::string ReadLine(int fd) {
  char text[kMaxLine];
  const ssize_t n = pread(fd, text, sizeof text, 0);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

JournalPosition::~JournalPosition() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

bool JournalPosition::Open(const Prefix& prefix, const std::string& ring, std::string* why) {
  path_ = prefix.Path(kJournalPositionFile);
  ring_ = ring;
  std::string kept;  // the line of a file that is replaced
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    HostPlace place;
    if (const int error = WalkHostPath(path_, FinalLink::kKeep, &place); error != 0) {
      const std::string& refusal = HostWalkRefusal();
      *why = "cannot open " + path_ + ": " + (refusal.empty() ? std::strerror(error) : refusal);
      return false;
    }
    bool made = true;
    int fd = OpenAtPlace(place, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, kFileMode);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = OpenAtPlace(place, O_RDWR | O_NONBLOCK);
    }
    std::string fault;
    if (fd < 0 && errno == ELOOP) {
      fault = "it is a symbolic link";
    } else if (fd < 0 && !made && (errno == EACCES || errno == EISDIR)) {
      fault = errno == EACCES ? "it cannot be opened (" + std::string(std::strerror(errno)) + ")" : "it is a directory";
    } else if (fd < 0) {
      *why = "cannot open " + path_ + ": " + std::strerror(errno);
      return false;
    } else if (made) {
      // Root makes it for the owner; nobody else ever opens it. The mode is set whatever the
      // umask took away.
      if ((geteuid() != prefix.Owner() && fchown(fd, prefix.Owner(), static_cast<gid_t>(-1)) != 0) ||
          fchmod(fd, kFileMode) != 0) {
        *why = "cannot give " + path_ + " to the prefix's owner alone: " + std::strerror(errno);
        close(fd);
        unlinkat(place.Directory(), place.Name().c_str(), 0);
        return false;
      }
    } else {
      bool owners = false;
      fault = FileFault(prefix, fd, &owners);
      if (!fault.empty() && owners && kept.empty()) kept = ReadLine(fd);
    }
    if (fault.empty()) {
      fd_ = fd;
      break;
    }
    // Someone else's file, one others may open (an earlier kxlog made it with the prefix's
    // mode), a link or a second name: taken away and made again, so that no other user's lock
    // or link can stop the forwarder. Removing a name changes no file it names.
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "kxlog: replacing %s: %s\n", path_.c_str(), fault.c_str());
    if (unlinkat(place.Directory(), place.Name().c_str(), 0) != 0 && errno != ENOENT &&
        (errno != EISDIR || unlinkat(place.Directory(), place.Name().c_str(), AT_REMOVEDIR) != 0)) {
      *why = "cannot replace " + path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  if (fd_ < 0) {
    *why = "cannot make " + path_ + ": it is replaced again each time";
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "another kxlog -f --journal forwards this ring (it holds " + path_ + ")"
                                : "cannot lock " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::string line = ReadLine(fd_);
  if (line.empty() && !kept.empty()) {
    line = kept;
    if (pwrite(fd_, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) line.clear();
  }
  written_ = line.size();
  last_ = ParseLine(line, ring_);
  return true;
}

bool JournalPosition::Record(std::int32_t id) {
  if (fd_ < 0) return false;
  // The line keeps its length for one ring, so it is rewritten in place; a longer old one is
  // cut after it.
  const std::string line = LineOf(ring_, id);
  bool kept = pwrite(fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
  if (kept && written_ > line.size()) kept = ftruncate(fd_, static_cast<off_t>(line.size())) == 0;
  if (kept) {
    written_ = line.size();
    return true;
  }
  if (!told_) {
    std::fprintf(stderr, "kxlog: cannot keep the journal position in %s (%s); a restart forwards the ring again\n",
                 path_.c_str(), std::strerror(errno));
    told_ = true;
  }
  return false;
}

}  // namespace kxlog
