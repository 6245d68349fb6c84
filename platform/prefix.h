// The prefix: the one directory that holds all machine state of the platform layer.
//
// It is $KESTRIX_PREFIX, or $HOME/.kestrix when that is unset, or .kestrix in the effective
// user's home directory from the password database when HOME is unset or not a directory (a
// missing home is never made: without either, set KESTRIX_PREFIX). It is created on
// first use with dosdevices/ (c: -> ../drive_c, z: -> /), drive_c/temp and id, a random
// identifier that names this prefix's kernel objects. Several processes may create the same
// prefix at once. Files and objects made in it take the directory's owner and group; only the
// owner may open them (with the group when the prefix is group-shared), whatever the
// directory's other bits and the umask; drive_c/temp is 0700 (1770 when group-shared).
//
// A prefix belongs to its owner. A directory that others can write is refused, and so is one
// the effective user does not own, except when the caller named it ($KESTRIX_PREFIX, Open) and
// the caller is root, or is a member of the group of a group-shared prefix (group-writable and
// setgid), and its own directory is one that nobody else may write (not even a sticky one).
// A prefix that is a symbolic link is refused, and so is one below a directory that belongs to
// someone other than root, the effective user and the prefix's owner, or that group or others
// may write without the sticky bit. The refusal's message names the directory and says why.
// Inside the prefix, which its owner controls, the prefix's own directories, links and files
// are reached through the host-path walker (platform/files/host_walk.h), so root serving
// another user's prefix follows no link that user planted there (a refused link is named).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

// The definitions a new prefix gets in dosdevices/: drive C: is its drive_c, drive Z: the root.
struct DefaultDosDevice {
  const char* name;
  const char* target;
};
inline constexpr DefaultDosDevice kDefaultDosDevices[] = {{"c:", "../drive_c"}, {"z:", "/"}};

// "0700" for the permission bits of a mode.
std::string OctalMode(mode_t mode);
// "name (uid N)", or "uid N" for a user the password database does not know.
std::string DescribeUser(uid_t uid);

class Prefix {
 public:
  static constexpr mode_t kPrivateFileMode = 0600;
  static constexpr mode_t kSharedFileMode = 0660;

  // The process's prefix, created on first use; the location is read once per process.
  // Returns null when the prefix cannot be created or opened; *error (when given) is then a
  // message naming the path and the reason, e.g.
  // "cannot create prefix /x/.kestrix: Permission denied".
  static const Prefix* Get(std::string* error = nullptr);

  const std::string& Root() const { return root_; }
  // Root() + "/" + relative.
  std::string Path(std::string_view relative) const;
  // 16 lowercase hexadecimal digits, the same for every process of this prefix. The id file is
  // refused (the prefix does not open) unless it is a regular file of the prefix's owner, not
  // a link, that only the owner (and a shared prefix's group) may write, holding exactly that.
  const std::string& Id() const { return id_; }

  uid_t Owner() const { return owner_; }
  gid_t Group() const { return group_; }
  // The directory's permission bits (rwx for owner, group, other).
  mode_t Mode() const { return mode_; }
  // Shared with the directory's group: its members may write it.
  bool GroupShared() const { return (mode_ & S_IWGRP) != 0; }
  // The permission bits a file made in the prefix gets: 0600, or 0660 when group-shared. Nobody
  // else may open it: a reader could hold fcntl locks on it and so stop the owner's writes.
  mode_t FileMode() const { return GroupShared() ? kSharedFileMode : kPrivateFileMode; }

  // Gives an open file or object the prefix's owner, group and file mode. A change of owner
  // that the process may not make is skipped (only root may give files away); a mode that
  // cannot be set is the failure: 0, or the host's errno.
  [[nodiscard]] int ApplyOwnership(int fd) const;
  // Makes the file `path` (in the prefix) when it is not there yet, empty and given the prefix's
  // ownership as above, reached by the host-path walker (platform/files/host_walk.h). 0 when the
  // file was made, EEXIST when a regular file was there already (and is left as it is), else
  // the host's errno: ELOOP for a symbolic link there, EINVAL for another kind of file, EACCES
  // for a link on the way or a second name the walker refuses to change.
  int CreateFileOnce(const std::string& path) const;
  // Path() with the links above the prefix resolved as they were when it was opened, for the
  // opens (SQLite's) that are told to refuse any symbolic link in the path: so that only a link
  // inside the prefix, where its owner may plant one, is refused.
  std::string StorePath(std::string_view relative) const;
  // Whether the host directory `host_dir` (its links resolved) is the prefix or lies in it.
  bool Holds(const std::string& host_dir) const;
  // Why CreateFileOnce's `error` (neither 0 nor EEXIST) keeps the file from being used:
  // "it is a symbolic link", the walker's refusal, or "cannot create: " and the host's text.
  static std::string CreateFileFault(int error);
  // CreateFileOnce for an SQLite database. When it was there already, it and its side files
  // (-wal, -shm) lose every permission bit that FileMode() does not give, where the process may
  // change them (root or their owner), and a debug message names each file narrowed. A side
  // file that is there but is not a regular file with one name fails it (EMLINK): SQLite would
  // open it by name and write it.
  int CreateDatabaseOnce(const std::string& path) const;
  // Makes the file `leaf` in the directory `dir_fd`, opened with `flags` (O_RDWR and the like),
  // so that it appears under its name already with the prefix's ownership and file mode: no
  // other process ever sees it with its creator's owner. The open descriptor (the caller's), or
  // -1 with errno (EEXIST when the name is taken, and nothing is made).
  int CreateOwnedAt(int dir_fd, const char* leaf, int flags) const;

  // For tests and tools that create a prefix elsewhere: builds one at `root` without caching
  // (`root` counts as named by the caller).
  static bool Open(const std::string& root, Prefix* out, std::string* error);

 private:
  static bool OpenAt(const std::string& root, bool named, Prefix* out, std::string* error);

  std::string root_;
  std::string real_root_;
  std::string id_;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t mode_ = 0700;
};
