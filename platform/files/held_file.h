// A regular file held open from the moment it is read until another file takes its name: the
// way the schedule converter replaces the schedule file with a file it wrote in a
// directory of its own. Someone who controls the file's directory may put another file under
// the name at any time; the content read, the protection copied and the name replaced must all
// be of one file, so:
//   - Open walks the path once (platform/files/host_walk.h) and opens its last name without
//     following a link; the caller reads and copies the protection through Descriptor() only.
//   - ReplaceWith exchanges the new file with the name (renameat2 RENAME_EXCHANGE, relative to
//     the walked directory), then looks at what came back: the opened file is then removed; any
//     other file was put under the name meanwhile, and the exchange is undone, so that nothing
//     but the opened file is ever replaced. On a volume without exchanges the name is looked at
//     last and renamed over, and a change between that look and the rename goes unseen.
//
// One object per file, used by one thread; it owns its descriptors. Failures are errno values.
#pragma once

#include <string>

#include "platform/files/host_walk.h"

class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens the regular file at host_path for reading (never waiting on a FIFO). 0, or ENOENT,
  // ENOTDIR, EACCES (a refused link on the way: HostWalkRefusal() says which), ELOOP for a
  // symbolic link as the last name, EISDIR for a directory, EINVAL for anything else that is not
  // a regular file, or the host's error.
  int Open(const std::string& host_path);
  // A readable descriptor of the file opened, at offset 0 after Open; -1 before.
  int Descriptor() const { return fd_; }

  // Puts the host file `from` (walked, its last name kept) under the held name in place of the
  // opened file, then flushes both directories (best effort: the replacement has happened
  // whatever the flush gives). 0; ESTALE when the name no longer holds the opened file (nothing
  // replaced, `from` as it was); EACCES, nothing replaced, when NT's rename would refuse to
  // replace the file (read-only, or open through a handle of the prefix); EAGAIN when files kept being put under the name faster than the
  // exchange could be undone (then `from` names one of them, and the new file is in the held
  // file's directory); or the host's error.
  int ReplaceWith(const std::string& from);

 private:
  HostPlace place_;
  int fd_ = -1;
  unsigned long long dev_ = 0;
  unsigned long long ino_ = 0;
};
