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

}  // namespace

JournalPosition::~JournalPosition() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

bool JournalPosition::Open(const Prefix& prefix, const std::string& ring, std::string* why) {
  path_ = prefix.Path(kJournalPositionFile);
  ring_ = ring;
  HostPlace place;
  if (const int error = WalkHostPath(path_, FinalLink::kKeep, &place); error != 0) {
    const std::string& refusal = HostWalkRefusal();
    *why = "cannot open " + path_ + ": " + (refusal.empty() ? std::strerror(error) : refusal);
    return false;
  }
  bool made = true;
  fd_ = OpenAtPlace(place, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, prefix.FileMode());
  if (fd_ < 0 && errno == EEXIST) {
    made = false;
    fd_ = OpenAtPlace(place, O_RDWR | O_NONBLOCK);
  }
  if (fd_ < 0) {
    *why = errno == ELOOP ? "refusing " + path_ + ": it is a symbolic link"
                          : "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (made) {
    if (const int error = prefix.ApplyOwnership(fd_); error != 0) {
      *why = "cannot give " + path_ + " the prefix's mode: " + std::strerror(error);
      unlinkat(place.Directory(), place.Name().c_str(), 0);
      return false;
    }
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *why = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "refusing " + path_ + ": it is not a regular file";
    return false;
  }
  if (!MayChangeThrough(place, fd_)) {
    *why = "refusing " + path_ + ": " + HostWalkRefusal();
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "another kxlog -f --journal forwards this ring (it holds " + path_ + ")"
                                : "cannot lock " + path_ + ": " + std::strerror(errno);
    return false;
  }
  char text[kMaxLine];
  const ssize_t n = pread(fd_, text, sizeof text, 0);
  if (n < 0) {
    *why = "cannot read " + path_ + ": " + std::strerror(errno);
    return false;
  }
  written_ = static_cast<std::size_t>(n);
  last_ = ParseLine(std::string(text, static_cast<std::size_t>(n)), ring_);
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
