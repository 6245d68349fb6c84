// How far kxlog -f --journal got: the prefix's file "journal-position", so that a forwarder
// started again (a service restart) goes on after the last message it sent instead of sending
// the ring again.
//
// The file is one line, "RING LAST": RING the log ring's incarnation (MappingIncarnation, which
// changes whenever the ring is made afresh) and LAST the id of the last message the journal
// took from it, ten decimal digits. A file that names another ring, or that does not read as
// such a line, gives no position: that ring is forwarded whole.
//
// The position belongs to the prefix, as the ring does, and the prefix is a directory only its
// owner (and a shared prefix's group) may write. It is reached through the host walker
// (platform/files/host_walk.h): a symbolic link at its name is refused, never followed, and so
// is anything but a regular file, or a second name of someone else's file. While it forwards, a
// process holds an exclusive lock on the file, so that one forwarder at a time follows a
// prefix's ring.
//
// Open is called by one thread before any Record; Record may then be called from another
// thread (one at a time). The descriptor is closed, and the lock released, by the destructor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Prefix;

namespace kxlog {

// The position file's name in the prefix.
inline constexpr char kJournalPositionFile[] = "journal-position";

class JournalPosition {
 public:
  JournalPosition() = default;
  ~JournalPosition();
  JournalPosition(const JournalPosition&) = delete;
  JournalPosition& operator=(const JournalPosition&) = delete;

  // Opens (or makes, with the prefix's ownership) the prefix's position file for the ring
  // `ring` and takes its lock. False with the reason: "another kxlog -f --journal forwards
  // this ring (it holds PATH)", "refusing PATH: it is a symbolic link", or the host's error
  // naming PATH.
  bool Open(const Prefix& prefix, const std::string& ring, std::string* why);
  const std::string& Path() const { return path_; }

  // The id of the last message of this ring the journal took, as the file kept it; nothing
  // when the file names no position of this ring.
  std::optional<std::int32_t> Last() const { return last_; }

  // Keeps `id` as the last message sent. A failure is told once on standard error (a restart
  // then forwards again what the file does not hold); true when the file holds it.
  bool Record(std::int32_t id);

 private:
  std::string path_;
  std::string ring_;
  int fd_ = -1;
  std::optional<std::int32_t> last_;
  std::size_t written_ = 0;  // bytes of the line the file holds
  bool told_ = false;
};

}  // namespace kxlog
