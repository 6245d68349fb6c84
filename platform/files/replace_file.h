// Replacing a host file whole: the new contents go to a temporary file beside the target, and a
// rename puts it over the target only when everything was written and flushed, so a reader sees
// the old file or the new one, never a part. Used by every tool that replaces a file it was
// given.
//
// The target's path is walked once (platform/files/host_walk.h: a link someone else planted on
// the way is refused, naming it); the temporary file is made in the walked directory, and the
// rename and every look at the target are relative to that directory's descriptor. Only a
// regular file is ever replaced. A target that is a directory, device, FIFO, socket or symbolic
// link is refused before anything is made ("not a regular file", or the host's "Is a
// directory"). Just before the rename the target is opened again without following a link and
// must be the file Begin found, by device and inode (or still be missing); otherwise nothing is
// replaced. A file that was there passes its owner, group, mode and ACL to its replacement,
// never its set-user-id or set-group-id bit (platform/crt/file_protection.h; only its mode when
// this process may not read it); a new file gets 0644 less the umask, never more. After the
// rename the directory is flushed to disk.
//
// While a FileReplacement holds a temporary file, an interrupt or termination signal (through
// the console control handlers) removes it before the process ends; so does the destructor when
// Commit was not reached or failed. One object per replacement, used by one thread; the signal
// path may run on the console layer's thread. Failures return false with *why in the host's
// words.
#pragma once

#include <string>

#include "platform/files/host_walk.h"

// The reason given for a file that exists but is not a regular file, here and wherever a tool
// refuses one.
inline constexpr char kNotARegularFile[] = "not a regular file";

// False with the reason when `host_path` exists and is anything but a regular file, or is a
// directory; true for a regular file and for a name where nothing exists yet.
bool ReplaceableTarget(const std::string& host_path, std::string* why);

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Checks the target and makes the empty temporary file beside it, named `prefix` and six
  // letters or digits. The temporary may then be opened by name through the C runtime or the
  // classic fstream.
  bool Begin(const std::string& host_path, const char* prefix, std::string* why);

  // The temporary file's host path (empty before Begin): a name in the walked directory's
  // descriptor ("/proc/self/fd/N/..."), valid while this object holds it.
  const std::string& TemporaryPath() const { return temp_; }

  // Gives the temporary its mode, flushes it to disk, renames it over the target and flushes
  // the directory. The caller has closed every descriptor it opened on the temporary. False
  // with the reason on any failure; when only the directory's flush failed the target is
  // already replaced, and the reason says so ("replaced, but ...").
  bool Commit(std::string* why);

  // Removes the temporary now (nothing when there is none).
  void Discard();

 private:
  std::string target_;
  HostPlace place_;
  bool existed_ = false;
  unsigned long long target_dev_ = 0;
  unsigned long long target_ino_ = 0;
  std::string temp_;
};

// Replaces (or creates) `host_path` with `bytes`, through a FileReplacement.
bool ReplaceFileWith(const std::string& host_path, const std::string& bytes, std::string* why);
