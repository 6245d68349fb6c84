#include "platform/files/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/files/dos_attrib.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_flags.h"
#include "platform/files/file_security.h"
#include "platform/files/host_file_locks.h"
#include "platform/files/host_walk.h"

namespace {

constexpr ACCESS_MASK kDataRead = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK kDataWrite = FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr ACCESS_MASK kWriteRights = kDataWrite | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
constexpr ULONG kKnownShare = FILE_SHARE_VALID_FLAGS;
// The rights of an open that changes the file itself: its data, attributes or protection.
constexpr ACCESS_MASK kChangeRights = kWriteRights | WRITE_DAC | WRITE_OWNER;
// Looks at the name again at most this often when it changes under the open.
constexpr int kOpenRounds = 5;

bool Overwrites(ULONG disposition) {
  return disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE ||
         disposition == FILE_OVERWRITE_IF;
}

// A walk that failed: a directory on the way is missing or is not one, or a link was refused.
NTSTATUS StatusOfWalk(int error) {
  if (error == ENOENT || error == ENOTDIR) return STATUS_OBJECT_PATH_NOT_FOUND;
  return NtStatusFromErrno(error);
}

// Once the walk holds the directory, a missing name is the file's own.
NTSTATUS StatusOfErrno(int error) {
  if (error == ENOENT) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (error == ENOTDIR) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (error == EEXIST) return STATUS_OBJECT_NAME_COLLISION;
  return NtStatusFromErrno(error);
}

// Opens the host descriptor of the place's name for the data access asked for, never following
// a link there (the walk has judged any link already). *readable tells whether it can hold
// share records; *granted is the access that the handle gets.
// A FIFO, device or socket is never opened for its data unless data is asked for (opening one
// can wait for a peer or act on the device), and never waits in the open: the descriptor is
// opened without blocking and made blocking again after.
int OpenDescriptor(const HostPlace& place, bool directory, bool special, bool create, mode_t create_mode,
                   ACCESS_MASK access, bool backup, bool* readable, ACCESS_MASK* granted) {
  const bool maximum = (access & MAXIMUM_ALLOWED) != 0;
  const bool read = maximum || (access & kDataRead) != 0;
  const bool write = (access & kDataWrite) != 0;
  *granted = maximum ? FILE_ALL_ACCESS | (access & ~MAXIMUM_ALLOWED) : access;
  if (special && !read && !write) {
    *readable = false;
    return OpenAtPlace(place, O_PATH);
  }
  int base = O_NOCTTY | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0);
  int modes[3];
  int count = 0;
  if (directory) {
    base |= O_DIRECTORY;
    modes[count++] = O_RDONLY;
  } else if (write || maximum) {
    modes[count++] = O_RDWR;
    if (!read) modes[count++] = O_WRONLY;
    if (maximum) modes[count++] = O_RDONLY;
  } else {
    modes[count++] = O_RDONLY;
  }
  int fd = -1;
  int used = O_RDONLY;
  bool no_atime = false;
  for (int i = 0; i < count && fd < 0; ++i) {
    used = modes[i];
    // A backup reads without touching the access time where the host lets it.
    if (backup && used == O_RDONLY) fd = OpenAtPlace(place, base | used | O_NOATIME, create_mode);
    no_atime = fd >= 0;
    if (fd < 0) fd = OpenAtPlace(place, base | used, create_mode);
    if (fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) return -1;
  }
  if (fd < 0 && !read && !write && !create) {
    // Attributes or delete only: the host asks no permission of the file itself for those.
    used = O_PATH;
    fd = OpenAtPlace(place, (base & ~O_CREAT & ~O_EXCL) | O_PATH);
  }
  if (fd < 0) return -1;
  struct stat st;
  // Only a path descriptor can hold the link itself: any other open of one fails (O_NOFOLLOW).
  if (used == O_PATH && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
    close(fd);
    errno = ELOOP;
    return -1;
  }
  // Blocking again; of the flags F_SETFL sets, only O_NOATIME was asked for.
  if (used != O_PATH) fcntl(fd, F_SETFL, no_atime ? O_NOATIME : 0);
  *readable = used == O_RDONLY || used == O_RDWR;
  if (maximum && used == O_RDONLY) *granted &= ~kWriteRights;
  if (maximum && used == O_WRONLY) *granted &= ~kDataRead;
  return fd;
}

host_locks::ShareRecord ShareOf(ACCESS_MASK access, ULONG share) {
  host_locks::ShareRecord record;
  record.uses[host_locks::kRead] = (access & kDataRead) != 0;
  record.uses[host_locks::kWrite] = (access & kDataWrite) != 0;
  record.uses[host_locks::kDelete] = (access & DELETE) != 0;
  // An open that uses none of the three kinds neither checks nor records a share mode.
  if (record.TakesPart()) {
    record.denies[host_locks::kRead] = (share & FILE_SHARE_READ) == 0;
    record.denies[host_locks::kWrite] = (share & FILE_SHARE_WRITE) == 0;
    record.denies[host_locks::kDelete] = (share & FILE_SHARE_DELETE) == 0;
  }
  return record;
}

enum class Admission { kAdmitted, kRefused, kStaleDelete };

// The share check and record, and the pending-delete check, as one step under the guard.
// *space gets the handle's share records (none without a prefix to keep them in). An open that
// takes no part in sharing (attributes or READ_CONTROL only) waits for no guard: it only
// records that it is open, so that a pending delete waits for it too.
Admission Admit(int fd, const HostPlace& place, ACCESS_MASK access, const host_locks::ShareRecord& record,
                std::unique_ptr<host_locks::Space>* space, NTSTATUS* status) {
  *space = host_locks::Space::Open(fd);
  const host_locks::Space* records = space->get();
  std::optional<host_locks::Guard> guard;
  if (records != nullptr && record.TakesPart()) {
    guard.emplace(records);
    if (!guard->Held()) {
      *status = STATUS_SHARING_VIOLATION;
      return Admission::kRefused;
    }
  }
  bool mine = false;
  if (DeletePendingOnInode(fd, place, &mine)) {
    // Its last holder died before it could remove the name; only an open that could delete
    // the file, or the user who asked, finishes that.
    if (records == nullptr || host_locks::OtherOpens(*records) || !(mine || MayFinishOthersDelete(access))) {
      *status = STATUS_DELETE_PENDING;
      return Admission::kRefused;
    }
    return Admission::kStaleDelete;
  }
  if (records == nullptr) return Admission::kAdmitted;
  if (host_locks::ShareConflicts(*records, record)) {
    *status = STATUS_SHARING_VIOLATION;
    return Admission::kRefused;
  }
  if (!host_locks::RecordShare(*records, record)) {
    *status = NtStatusFromErrno(errno);
    return Admission::kRefused;  // closing the space drops what was recorded
  }
  return Admission::kAdmitted;
}

NTSTATUS CheckRequest(const FileOpenRequest& request) {
  if (request.disposition > FILE_OVERWRITE_IF || (request.share & ~kKnownShare) != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  if ((request.options & FILE_DIRECTORY_FILE) && (request.options & FILE_NON_DIRECTORY_FILE)) {
    return STATUS_INVALID_PARAMETER;
  }
  if ((request.options & FILE_DIRECTORY_FILE) && request.disposition != FILE_OPEN &&
      request.disposition != FILE_CREATE && request.disposition != FILE_OPEN_IF) {
    return STATUS_INVALID_PARAMETER;
  }
  if ((request.options & FILE_DELETE_ON_CLOSE) &&
      !(MapGenericFileAccess(request.access) & DELETE)) {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

// Applies the descriptor asked for to a file just made. Best effort, as the attribute bits: the
// file exists, and a part the volume cannot keep stays as the host made it.
void ApplyCreateSecurity(const void* security, int fd) {
  if (security == nullptr) return;
  ApplyHostDescriptor(DescriptorPath(fd),
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, security);
}

// The bits an open sets on the file it creates, overwrites or supersedes.
constexpr DWORD kOpenAttributeBits = kDosAttribBits | FILE_ATTRIBUTE_READONLY;

// An overwrite or supersede must name the hidden and system bits the file has: leaving one out
// is refused, as NT refuses it.
bool DropsHiddenOrSystem(DWORD existing, ULONG asked) {
  return ((existing & FILE_ATTRIBUTE_HIDDEN) && !(asked & FILE_ATTRIBUTE_HIDDEN)) ||
         ((existing & FILE_ATTRIBUTE_SYSTEM) && !(asked & FILE_ATTRIBUTE_SYSTEM));
}

// The bits of kOpenAttributeBits that the file open as fd has now (what an overwrite keeps and
// must repeat): its mode and its kept DOS bits, without the rest HostFileAttributes reads.
DWORD OpenAttributesOf(int fd) {
  DosAttrib kept;
  DWORD bits = ReadDosAttrib(DescriptorPath(fd), &kept) == 0 ? kept.bits & kDosAttribBits : 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && ReadOnlyMode(st.st_mode)) bits |= FILE_ATTRIBUTE_READONLY;
  return bits;
}

// The attribute bits an open leaves on the file, as NT sets them: a superseded file gets those
// asked for and nothing else, an overwritten one keeps its own and gains those asked for, a new
// one gets them (its read-only bit came with its mode). Best effort, as the bits: a volume that
// cannot keep them (FAT) still gets the file, and the mode holds what it can.
void ApplyOpenAttributes(int fd, ULONG_PTR what, ULONG asked, DWORD existing) {
  DWORD wanted = asked & kOpenAttributeBits;
  if (what == FILE_CREATED) {
    if (asked & kDosAttribBits) SetHostFileAttributes(DescriptorPath(fd), wanted);
    return;
  }
  existing &= kOpenAttributeBits;
  if (what == FILE_OVERWRITTEN) wanted |= existing;
  if (wanted != existing) SetHostFileAttributes(DescriptorPath(fd), wanted);
}

// A supersede replaces a read-only file that only its owner could write after lifting the bit:
// once every check has passed, the bit is lifted and the file opened again for its data
// (Reopen); the bits go back unless the open goes through (Keep). Owns the first descriptor.
class ReadOnlyLift {
 public:
  ReadOnlyLift() = default;
  ~ReadOnlyLift() {
    if (fd_ < 0) return;
    if (!kept_) SetHostFileAttributes(DescriptorPath(fd_), bits_);
    close(fd_);
  }
  ReadOnlyLift(const ReadOnlyLift&) = delete;
  ReadOnlyLift& operator=(const ReadOnlyLift&) = delete;

  // Takes fd, lifts the bit of its file (whose bits are `bits`) and returns a new descriptor of
  // it for writing (and reading where the host lets it: *readable), or -1 with errno set.
  int Reopen(int fd, DWORD bits, bool* readable) {
    fd_ = fd;
    bits_ = bits;
    const std::string path = DescriptorPath(fd);
    if (!SetHostFileAttributes(path, bits & ~FILE_ATTRIBUTE_READONLY)) {
      errno = EACCES;
      return -1;
    }
    int data = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    *readable = data >= 0;
    if (data < 0) data = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return data;
  }
  void Keep() { kept_ = true; }

 private:
  int fd_ = -1;
  DWORD bits_ = 0;
  bool kept_ = false;
};

// Whether the caller may remove the name: write and search permission on its directory.
bool MayDelete(const HostPlace& place) { return faccessat(place.Directory(), ".", W_OK | X_OK, 0) == 0; }

NTSTATUS Finish(int fd, const std::string& path, HostPlace place, ACCESS_MASK granted, bool directory,
                bool readable, std::unique_ptr<host_locks::Space> space, const FileOpenRequest& request,
                std::shared_ptr<FileObject>* file) {
  auto object =
      std::make_shared<FileObject>(fd, path, std::move(place), granted, directory, readable, std::move(space));
  if (request.options & FILE_DELETE_ON_CLOSE) {
    NTSTATUS status = object->SetDeleteOnClose();
    if (!NT_SUCCESS(status)) return status;
  }
  *file = std::move(object);
  return STATUS_SUCCESS;
}

}  // namespace

bool DispositionCreates(ULONG disposition) {
  return disposition == FILE_SUPERSEDE || disposition == FILE_CREATE ||
         disposition == FILE_OPEN_IF || disposition == FILE_OVERWRITE_IF;
}

ACCESS_MASK MapGenericFileAccess(ACCESS_MASK access) {
  ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

NTSTATUS OpenHostFile(const std::string& host_path, const FileOpenRequest& request,
                      std::shared_ptr<FileObject>* file, ULONG_PTR* information) {
  NTSTATUS status = CheckRequest(request);
  if (!NT_SUCCESS(status)) return status;
  const ACCESS_MASK access = MapGenericFileAccess(request.access);
  const bool backup = (request.options & FILE_OPEN_FOR_BACKUP_INTENT) != 0;
  const bool no_follow = (request.options & FILE_OPEN_REPARSE_POINT) != 0;
  const mode_t create_mode = (request.attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // Another round after removing the name of a file whose pending delete nobody finished, or
  // after the name changed between the look and the open.
  // The last name is looked at here; only when it is a link to follow does the walk judge it
  // (which spares the common open a look of its own).
  FinalLink final = FinalLink::kKeep;
  for (int round = 0; round < kOpenRounds; ++round) {
    HostPlace place;
    if (const int error = WalkHostPath(host_path, final, &place); error != 0) return StatusOfWalk(error);
    struct stat st;
    const bool exists = fstatat(place.Directory(), place.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return StatusOfErrno(errno);
    if (exists && S_ISLNK(st.st_mode)) {
      if (no_follow) return STATUS_STOPPED_ON_SYMLINK;
      final = FinalLink::kFollow;
      continue;  // walk again, following it under the walker's rule
    }
    bool directory = exists && S_ISDIR(st.st_mode);
    if (request.trailing_separator && !directory && (exists || (DispositionCreates(request.disposition) &&
                                                                !(request.options & FILE_DIRECTORY_FILE)))) {
      return STATUS_OBJECT_NAME_INVALID;
    }
    if (exists) {
      // A directory where only a file may be opened is refused whatever the disposition.
      if (directory && (request.options & FILE_NON_DIRECTORY_FILE)) return STATUS_FILE_IS_A_DIRECTORY;
      if (request.disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
      if (directory && Overwrites(request.disposition)) return STATUS_FILE_IS_A_DIRECTORY;
      if (!directory && (request.options & FILE_DIRECTORY_FILE)) return STATUS_NOT_A_DIRECTORY;
    } else if (!DispositionCreates(request.disposition)) {
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Every refusal that can be told from the request and the file is made here, before the open
    // creates, truncates or changes anything.
    // NT's read-only bit holds for every caller, root too: no data written or overwritten, no
    // delete on close. A supersede replaces the file and the bit with it.
    const bool overwrites = exists && Overwrites(request.disposition);
    const bool read_only = exists && ReadOnlyFileMode(st.st_mode) && request.disposition != FILE_SUPERSEDE;
    if (read_only && (overwrites || (access & kDataWrite) != 0)) return STATUS_ACCESS_DENIED;
    if (read_only && (request.options & FILE_DELETE_ON_CLOSE)) return STATUS_CANNOT_DELETE;
    // Nor may an open leave the file it deletes on close read-only by the attributes it gives.
    const bool sets_attributes = !directory && !(request.options & FILE_DIRECTORY_FILE) && (!exists || overwrites);
    if (sets_attributes && (request.attributes & FILE_ATTRIBUTE_READONLY) && (request.options & FILE_DELETE_ON_CLOSE)) {
      return STATUS_CANNOT_DELETE;
    }
    if ((access & DELETE) && !MayDelete(place)) return STATUS_ACCESS_DENIED;
    // Only the owner of a read-only file, or root, may lift its bit to supersede it.
    const bool lifts = exists && request.disposition == FILE_SUPERSEDE && ReadOnlyFileMode(st.st_mode);
    if (lifts && st.st_uid != geteuid() && geteuid() != 0) return STATUS_ACCESS_DENIED;
    if (!exists && (request.options & FILE_DIRECTORY_FILE)) {
      if (mkdirat(place.Directory(), place.Name().c_str(), 0777) != 0) {
        if (errno == EEXIST) continue;  // made meanwhile: look again
        return StatusOfErrno(errno);
      }
      directory = true;
    }
    const bool created = !exists;
    ACCESS_MASK wanted = access;
    // The data of a read-only file is opened once its bit is lifted, after the checks below.
    if (overwrites && !lifts) wanted |= FILE_WRITE_DATA;
    if (lifts) wanted &= ~kDataWrite;
    bool readable = false;
    ACCESS_MASK granted = 0;
    const bool create_file = created && !directory;
    const bool special = exists && !directory && !S_ISREG(st.st_mode);
    int fd = OpenDescriptor(place, directory, special, create_file, create_mode, wanted, backup, &readable, &granted);
    if (fd < 0) {
      if (create_file && errno == EEXIST) continue;  // made meanwhile: look again
      const int error = errno;
      if (created && directory) unlinkat(place.Directory(), place.Name().c_str(), AT_REMOVEDIR);
      if (error == ELOOP && no_follow) return STATUS_STOPPED_ON_SYMLINK;
      if (error == ELOOP && !directory) {
        final = FinalLink::kFollow;  // made a link since the look
        continue;
      }
      return error == ELOOP && directory ? STATUS_NOT_A_DIRECTORY : StatusOfErrno(error);
    }
    granted = (access & MAXIMUM_ALLOWED) ? (granted & ~MAXIMUM_ALLOWED) : access;
    if (lifts && (access & MAXIMUM_ALLOWED)) granted |= kWriteRights;  // the descriptor to come writes
    // A change through a directory someone else may write is only one they could make; an
    // overwrite is such a change whatever access it asks for.
    if (!created && (overwrites || (wanted & kChangeRights) != 0 || (granted & kChangeRights) != 0) &&
        !MayChangeThrough(place, fd)) {
      if (overwrites || (access & MAXIMUM_ALLOWED) == 0 || errno != EACCES) {
        status = NtStatusFromErrno(errno);
        close(fd);
        return status;
      }
      granted &= ~kChangeRights;  // the most allowed is then what leaves the file as it is
    }
    // Nor is a read through such a directory one that reads for its writers what they could not.
    if (!created && ((wanted & kDataRead) != 0 || (granted & kDataRead) != 0) && !MayReadThrough(place, fd)) {
      if ((access & MAXIMUM_ALLOWED) == 0 || errno != EACCES) {
        status = NtStatusFromErrno(errno);
        close(fd);
        return status;
      }
      granted &= ~kDataRead;
      readable = false;
    }
    if (read_only) granted &= ~kDataWrite;  // the most allowed of a read-only file
    std::unique_ptr<host_locks::Space> space;
    switch (Admit(fd, place, granted, ShareOf(granted, request.share), &space, &status)) {
      case Admission::kAdmitted:
        break;
      case Admission::kRefused:
        space.reset();
        close(fd);
        return status;
      case Admission::kStaleDelete:
        space.reset();
        RemovePendingName(fd, place);
        close(fd);
        continue;
    }
    ULONG_PTR what = created ? FILE_CREATED : FILE_OPENED;
    DWORD existing = 0;
    ReadOnlyLift lift;
    if (overwrites) {
      existing = OpenAttributesOf(fd);
      if (DropsHiddenOrSystem(existing, request.attributes)) {
        close(fd);
        return STATUS_ACCESS_DENIED;
      }
      // Admitted: from here on the open changes the file.
      if (lifts) {
        fd = lift.Reopen(fd, existing, &readable);
        if (fd < 0) return StatusOfErrno(errno);
        existing &= ~FILE_ATTRIBUTE_READONLY;
      }
      if (ftruncate(fd, 0) != 0) {
        status = NtStatusFromErrno(errno);
        close(fd);
        return status;
      }
      what = request.disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
    }
    if (created) ApplyCreateSecurity(request.security, fd);
    if (what != FILE_OPENED && !directory) ApplyOpenAttributes(fd, what, request.attributes, existing);
    status = Finish(fd, host_path, std::move(place), granted, directory, readable, std::move(space), request, file);
    if (!NT_SUCCESS(status)) return status;
    lift.Keep();
    if (information != nullptr) *information = what;
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS AdmitHostFile(int fd, const std::string& host_path, const FileOpenRequest& request,
                       std::shared_ptr<FileObject>* file) {
  const ACCESS_MASK access = MapGenericFileAccess(request.access) & ~MAXIMUM_ALLOWED;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    NTSTATUS status = NtStatusFromErrno(errno);
    close(fd);
    return status;
  }
  // The name it was found by, for a later delete or rename; none when the walk fails.
  HostPlace place;
  if (WalkHostPath(host_path, FinalLink::kKeep, &place) != 0) place = HostPlace();
  const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
  const bool readable = !(fcntl(fd, F_GETFL) & O_PATH) && (mode == O_RDONLY || mode == O_RDWR);
  NTSTATUS status = STATUS_SUCCESS;
  std::unique_ptr<host_locks::Space> space;
  if (Admit(fd, place, access, ShareOf(access, request.share), &space, &status) != Admission::kAdmitted) {
    space.reset();
    close(fd);
    return NT_SUCCESS(status) ? STATUS_DELETE_PENDING : status;
  }
  return Finish(fd, host_path, std::move(place), access, S_ISDIR(st.st_mode), readable, std::move(space), request,
                file);
}
