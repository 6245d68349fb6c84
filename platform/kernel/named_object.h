// Named kernel objects in shared memory, shared by the processes of one prefix.
//
// The objects live in a directory of the prefix's owner under /dev/shm, made on first use by
// the owner (or root), never by a group member: "kestrix-UID-" and 16 random hexadecimal
// digits (mode 0700, owner UID) for a private prefix, "kestrix-UID-gGID-..." (mode 2770, group
// GID) for a group-shared one. Its name is kept in the prefix's file "objects", read and
// replaced under an exclusive lock, so every process of the prefix takes the same directory and
// nobody outside the prefix can name it before it exists: a directory or link that someone else
// put in /dev/shm (under the old fixed name, or under a recorded name they saw before it was
// removed) is passed by, with a debug message naming whose it is, and a new directory is made
// and recorded. The directory is opened without following a link and used only while it is a
// directory of that owner (and group) closed to others. The object
// called NAME of the prefix with id ID is the file "ID.<NAME escaped>" in it: bytes other than
// letters, digits, '_', '-' and '.' are written as %XX, and a name whose escaped form is too
// long is replaced by '#' and its SHA-256 in hex. Objects are opened without following links
// and refused (ERROR_ACCESS_DENIED) unless they are regular files of the prefix's owner (or a
// shared prefix's group) that others cannot write; every refusal is reported on standard error
// with the path and the reason. Knowing the prefix id alone therefore reaches nothing.
// The file is one header page and the payload. The header holds the kind, the payload size
// and the processes that hold the object (pid and start time). Opening, creating and closing
// happen under an exclusive flock on the file (released by the kernel when a process dies):
//   - open or create: holders that no longer run are dropped; when none is left the object
//     counts as gone and is made afresh in a new file (a crashed prefix never keeps a wedged
//     object), so that every object made is a file of its own;
//   - close (the last reference of the process goes away): the process's entry is dropped and
//     the file unlinked when no holder is left;
//   - normal process exit (exit, return from main) does the same for every object the process
//     still holds, as the system closes a process's handles when it ends. The memory stays
//     mapped, so code that runs later in the exit still works on it.
// A process opens each named object once; further handles share that one NamedObject.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win_types.h"

enum class ObjectKind : std::uint32_t { kMutex = 1, kEvent = 2, kSemaphore = 3, kMapping = 4 };

class NamedObject {
 public:
  enum class Mode { kCreate, kOpen };

  // Opens the object `name` of kind `kind`, or with kCreate makes it when it does not exist:
  // a new payload of payload_size bytes, zero-filled, then passed to `initialize` while no
  // other process can open it. *created tells whether this call made it. On failure returns
  // null with the last error: ERROR_FILE_NOT_FOUND (kOpen, no such object),
  // ERROR_INVALID_HANDLE (the name is an object of another kind), ERROR_FILENAME_EXCED_RANGE,
  // ERROR_INVALID_DATA (a damaged object still in use), ERROR_ACCESS_DENIED (a refused
  // directory or object), or the host's error.
  static std::shared_ptr<NamedObject> Open(ObjectKind kind, const char* name,
                                           std::uint64_t payload_size, Mode mode,
                                           const std::function<void(void* payload)>& initialize,
                                           bool* created);

  // The file of object `name` of this prefix; empty when there is no usable prefix or
  // directory.
  static std::string ObjectPath(const char* name);

  // A file of the prefix's own beside its objects, for records that only the processes of the
  // prefix may take part in (the share modes of open files): "ID!NAME" (no object's file name
  // holds a '!'), made empty with the prefix's ownership on first use and refused, as an object
  // is, unless it is a regular file of the prefix's that others cannot write. Returns a new
  // read-write descriptor of it that the caller owns, or -1 with errno set (EACCES for a
  // refused file or directory, ENOENT without a prefix).
  static int OpenPrefixFile(const char* name);

  ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;

  ObjectKind Kind() const { return kind_; }
  int Fd() const { return fd_; }
  // Where the payload starts in the file (a multiple of the page size) and its size.
  std::uint64_t PayloadOffset() const { return header_bytes_; }
  std::uint64_t PayloadSize() const { return payload_size_; }
  // The payload mapped read-write, for objects of a sync kind; null for mappings, whose views
  // are mapped by their users.
  void* Payload() const { return payload_; }
  // Tells this object from every other object made in this boot or another, also one of the
  // same name made after it: the boot's id, the file's device and inode, and its birth time
  // where the volume keeps one, in hexadecimal ("BOOT-DEV-INODE-BIRTH"). Every process that
  // opens the object gets the same text. Empty with the host's error when the file cannot be
  // read.
  std::string Incarnation() const;
  // Takes a record lock of this process on the object's file, past its payload and apart from
  // the flock that opening and closing take. It lasts until the process closes the object or
  // ends; being on the file itself, no unlink or rename of a name undoes it. 0 when taken (also
  // when this process holds it already); EAGAIN when another process holds it, with *holder
  // its pid (0 when that process is outside this pid namespace); else the host's errno.
  int LockForProcess(pid_t* holder) const;

 private:
  NamedObject() = default;
  // Drops this process's holder entry, unlinking the object when no holder is left.
  void Unregister();
  static void UnregisterAllAtExit();
  // The object's file name inside the object directory; empty without a prefix.
  static std::string LeafName(const char* name);

  ObjectKind kind_ = ObjectKind::kMutex;
  std::string leaf_;
  int dir_fd_ = -1;  // the process's object directory, never closed
  int fd_ = -1;
  std::uint64_t header_bytes_ = 0;
  std::uint64_t payload_size_ = 0;
  void* payload_ = nullptr;
  bool registered_ = false;  // this process's holder entry is in the header
};
