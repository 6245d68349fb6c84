// The one way this layer reaches a host file by its path.
//
// This code runs as root in a service that works on files other users own, in directories they
// control. A path is therefore never handed to the host whole: WalkHostPath resolves it one
// component at a time, each directory opened relative to the one before without following a
// link, and hands back a place: a descriptor of the directory that holds the last name, and
// that name. Every check and the use it guards then act on that descriptor (openat, fstatat,
// unlinkat, renameat2, or the descriptor of the file opened there), never on the path again, so
// a rename or a swapped link after the walk cannot point the use at another file.
//
// The policy:
//   - A symbolic link on the way is followed only when it is owned by root or by the caller
//     (the effective user). Any other link is refused (EACCES), and the calling thread's
//     HostWalkRefusal() names the link and its owner: root never follows a link that a user
//     planted, while a user's own links keep working for that user. No sysctl is relied on.
//   - The last component is followed under the same rule when the caller asks (kFollow);
//     otherwise a link there is the place itself, for the caller to refuse or act on.
//   - A change to a file reached through a directory that someone other than root and the
//     caller may write is made only where every such writer could make it: MayChangeThrough
//     refuses a file with more than one name there unless it belongs to the directory's only
//     foreign writer (a hard link to root's file planted in a user's directory changes nothing).
//   - A read goes through such a directory under the same terms, with one more way through:
//     MayReadThrough lets the caller read a file with more than one name there only when it
//     belongs to the caller (not root) or to the directory's only foreign writer, or when every
//     such writer could read it by its mode bits (others may read it; or, for a directory only
//     its owner may write, the file's group may read it and the owner is in that group). So a
//     planted second name of root's 0600 file is not read by root on the user's behalf. An
//     access list that grants the writer more is not consulted: such a read is refused.
//   - OpenHostPath and OpenAtPlace's callers that read or change an existing file apply these
//     checks to the descriptor they opened (OpenHostPath does it itself).
//   - ".." is the parent of the directory reached so far, as the host has it.
//   - "/proc/self/fd/N/rest" starts at this process's own directory descriptor N (so a path
//     made from a held directory, DescriptorPath, stays in that directory).
//
// Errors are errno values (ENOENT or ENOTDIR when a directory on the way is missing or is not
// one, ELOOP after too many links, EACCES for a refused link or change). A HostPlace owns its
// descriptor. Any thread may call; the refusal text is kept per thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

enum class FinalLink { kFollow, kKeep };

// A directory descriptor (O_PATH) and a name in it. Move-only; closes the descriptor.
class HostPlace {
 public:
  HostPlace() = default;
  HostPlace(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~HostPlace();
  HostPlace(HostPlace&& other) noexcept;
  HostPlace& operator=(HostPlace&& other) noexcept;
  HostPlace(const HostPlace&) = delete;
  HostPlace& operator=(const HostPlace&) = delete;

  bool Valid() const { return dir_ >= 0; }
  int Directory() const { return dir_; }
  // Never empty; "." when the path names a directory by a trailing "." or "..".
  const std::string& Name() const { return name_; }
  // "/proc/self/fd/N" of the directory, for the calls that take only a path (xattrs of an
  // O_PATH descriptor).
  std::string DirectoryPath() const;
  // A second place on the same directory (a new descriptor), or an invalid one with errno.
  HostPlace Duplicate() const;

 private:
  int dir_ = -1;
  std::string name_;
};

// Resolves `path` (absolute, or relative to the current directory) to a place. The last name
// need not exist. 0 or an errno value.
int WalkHostPath(const std::string& path, FinalLink final, HostPlace* out);

// Opens the place's name with host `flags` (O_NOFOLLOW and O_CLOEXEC are added) and `mode` for
// a file it creates. The descriptor, or -1 with errno.
int OpenAtPlace(const HostPlace& place, int flags, unsigned mode = 0);

// Walks `path` and opens its last name: OpenAtPlace after WalkHostPath, then, unless `flags`
// holds O_PATH, MayReadThrough when it reads and MayChangeThrough when it writes (O_TRUNC is
// applied only after them). -1 with errno (EACCES and the refusal text when a check refused).
int OpenHostPath(const std::string& path, FinalLink final, int flags, unsigned mode = 0);

// A file reached by WalkHostPath and held open, for the calls by name that read or change it
// through its descriptor (DescriptorPath() names the held file itself, whatever the name names
// by then). Move-only; closes what it holds.
class PinnedHostFile {
 public:
  // Walks `path` and opens its last name with host `flags` (0: a path descriptor, O_PATH). A
  // final link that is not followed is held as itself. 0 or an errno value.
  int Open(const std::string& path, FinalLink final, int flags = 0);
  int Descriptor() const { return fd_; }
  const HostPlace& Place() const { return place_; }
  std::string Path() const;
  // Whether the held file is a symbolic link (the last name, kept).
  bool IsLink() const;
  // MayChangeThrough and MayReadThrough for the held file.
  bool MayChange() const;
  bool MayRead() const;

  PinnedHostFile() = default;
  ~PinnedHostFile();
  PinnedHostFile(const PinnedHostFile&) = delete;
  PinnedHostFile& operator=(const PinnedHostFile&) = delete;

 private:
  HostPlace place_;
  int fd_ = -1;
};

// For the calls that take a host path: `path` itself in *use when it is a descriptor's own path
// ("/proc/self/fd/N", a file the caller opened and checked), else the path of the file that
// `pinned` holds after walking `path` (the last link followed under the policy). With `change`
// the held file must also pass MayChangeThrough. 0 or an errno value.
int PinHostPath(const std::string& path, bool change, PinnedHostFile* pinned, std::string* use);

// Whether a change to the file open as `fd`, whose name is in the place's directory, is one
// that every writer of that directory other than root and the caller could make (see above).
// False with errno EACCES and the refusal text set when not.
bool MayChangeThrough(const HostPlace& place, int fd);

// Whether the caller may read the file open as `fd`, whose name is in the place's directory,
// without reading for that directory's other writers what they could not read (see above).
// False with errno EACCES and the refusal text set when not.
bool MayReadThrough(const HostPlace& place, int fd);

// The rule for a link on the way, for links this layer reads by other means (a prefix's drive
// definitions): whether the caller follows a link owned by `owner` that has `names` names.
// A link with a second name is followed only by its owner when that is not root: anyone
// who could reach root's link could have given it that name where hard links are not
// protected. MayFollowLink also sets the refusal text when not, naming the link as `shown`
// (a link on the way unless `last`).
bool FollowsLinkOf(uid_t owner, nlink_t names);
bool MayFollowLink(uid_t owner, nlink_t names, const std::string& shown, bool last);

// Why the calling thread's last walk or change check refused ("a symbolic link owned by u on
// the way (/home/u/x); not followed as root"); empty when the last one refused nothing.
const std::string& HostWalkRefusal();
// Forgets the refusal, for a caller that handled it.
void ClearHostWalkRefusal();

// "/proc/self/fd/N": a path naming the file open as `fd` itself, for calls that take a path.
std::string DescriptorPath(int fd);
