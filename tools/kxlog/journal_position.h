// How far kxlog -f --journal got: the prefix's file "journal-position", so that a forwarder
// started again (a service restart) goes on after the last message it sent instead of sending
// the ring again.
//
// The file is one line, "RING LAST": RING the log ring's incarnation (MappingIncarnation, which
// changes whenever the ring is made afresh) and LAST the id of the last message the journal
// took from it, ten decimal digits. A file that names another ring, or that does not read as
// such a line, gives no position: that ring is forwarded whole.
//
// The file is the forwarder's own: mode 0600 and the prefix's owner's, whatever the prefix's
// mode, so that only the owner and root (the users who forward, ring_claim.h) may open it, and
// so lock it. It is reached through the host walker (platform/files/host_walk.h) and never
// followed: anything else at its name (a symbolic link, someone else's file, a second name, a
// file others may open, as an earlier kxlog made it with the prefix's mode) is taken away and
// the file made again, said on standard error, keeping the line of a file that was the owner's.
// While it forwards, a process holds an exclusive lock on the file; the claim on the ring
// (ring_claim.h) is what keeps forwarders to one, this lock does when a process of another user
// holds that claim.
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

  // Opens (or makes, as said above) the prefix's position file for the ring `ring` and takes
  // its lock. False with the reason: "another kxlog -f --journal forwards this ring (it holds
  // PATH)", or the host's error naming PATH.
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
