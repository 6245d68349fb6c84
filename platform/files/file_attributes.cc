#include "platform/files/descriptor_calls.h"
#include "platform/files/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/dos_attrib.h"
#include "platform/files/file_compression.h"
#include "platform/files/host_walk.h"
#include "platform/files/paths.h"
#include "platform/kernel/handle_table.h"
#include "platform/win_error.h"

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool Compressed(const std::string& host_path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // The descriptor itself when the path is one that can be asked.
  if (const int own = OwnDescriptorOf(host_path); own >= 0 && (fcntl(own, F_GETFL) & O_PATH) == 0) {
    return HostFileCompressed(own);
  }
  const int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool compressed = HostFileCompressed(fd);
  close(fd);
  return compressed;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL FailFromErrno(int error) {
  return Fail(error == ENOTSUP || error == ENOSYS ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(error));
}

}  // namespace

bool ReadOnlyMode(unsigned st_mode) { return (st_mode & kWriteBits) == 0; }

bool ReadOnlyFileMode(unsigned st_mode) { return S_ISREG(st_mode) && ReadOnlyMode(st_mode); }

DWORD HostFileAttributes(const std::string& host_path) {
  PinnedHostFile pinned;
  std::string path;
  if (const int pin_error = PinHostPath(host_path, false, &pinned, &path); pin_error != 0) {
    FailFromErrno(pin_error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (DescriptorStat(path, &st) != 0) {
    SetLastErrorFromErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD bits = 0;
  if (S_ISDIR(st.st_mode)) bits |= FILE_ATTRIBUTE_DIRECTORY;
  if (ReadOnlyMode(st.st_mode)) bits |= FILE_ATTRIBUTE_READONLY;
  DosAttrib kept;
  // An attribute that cannot be read (no read permission) keeps nothing for this reader.
  if (ReadDosAttrib(path, &kept) == 0) bits |= kept.bits & kDosAttribBits;
  if (Compressed(path, st)) bits |= FILE_ATTRIBUTE_COMPRESSED;
  if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
  return bits;
}

BOOL SetHostFileAttributes(const std::string& host_path, DWORD attributes) {
  PinnedHostFile pinned;
  std::string path;
  if (const int pin_error = PinHostPath(host_path, true, &pinned, &path); pin_error != 0) return FailFromErrno(pin_error);
  struct stat st;
  if (DescriptorStat(path, &st) != 0) return FailFromErrno(errno);

  DosAttrib kept;
  if (int error = ReadDosAttrib(path, &kept); error != 0) return FailFromErrno(error);
  DosAttrib wanted = kept;
  wanted.bits = attributes & kDosAttribBits;

  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  mode_t mode = st.st_mode & 07777;
  // Read-only takes every write bit and keeps them beside the bits; clearing it gives the owner
  // write permission, as on NT, and nothing more: the kept value may have been planted by
  // anyone who could write the file, so the group's and others' write (an ACL's mask among
  // them) stay as the read-only state left them.
  if (read_only) {
    if ((mode & kWriteBits) != 0) wanted.write_bits = mode & kKeptWriteBits;
    mode &= ~kWriteBits;
  } else {
    const mode_t kept = wanted.write_bits & kKeptWriteBits;  // outside input: the owner's at most
    if ((mode & kWriteBits) == 0) mode |= kept != 0 ? kept : S_IWUSR;
    wanted.write_bits = 0;
  }
  // Extended attributes of a file without write permission cannot be written: lift the
  // read-only state first, and set it last.
  const bool mode_first = !read_only;
  auto apply_mode = [&]() -> bool {
    if (mode == (st.st_mode & 07777)) return true;
    return DescriptorChmod(path, mode) == 0;
  };
  if (mode_first && !apply_mode()) return FailFromErrno(errno);
  if (wanted.bits != kept.bits) {
    if (int error = WriteDosAttrib(path, wanted); error != 0) return FailFromErrno(error);
  } else if (wanted.write_bits != kept.write_bits) {
    WriteDosAttrib(path, wanted);  // best effort: a volume without the attribute keeps none
  }
  if (!mode_first && !apply_mode()) return FailFromErrno(errno);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string host;
  if (!ResolvePath(lpFileName, &host)) return INVALID_FILE_ATTRIBUTES;
  PinnedHostFile file;
  if (const int error = file.Open(host, FinalLink::kFollow); error != 0) {
    FailFromErrno(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return HostFileAttributes(file.Path());
}

// By name the final symbolic link is not followed (a link's own bits cannot be kept, so one is
// refused): a name that someone else may replace with a link to another file cannot make this
// change that file. The file is held by a path descriptor while it changes.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (lpFileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string host;
  if (!ResolvePath(lpFileName, &host)) return FALSE;
  PinnedHostFile file;
  if (const int error = file.Open(host, FinalLink::kKeep); error != 0) return FailFromErrno(error);
  if (file.IsLink()) return Fail(ERROR_CANT_RESOLVE_FILENAME);
  if (!file.MayChange()) return FailFromErrno(errno);
  return SetHostFileAttributes(file.Path(), dwFileAttributes);
}

bool HostPathOfHandle(HANDLE handle, std::string* host_path) {
  std::shared_ptr<HandleObject> object = HandleTable::Get(handle);
  if (!object || object->FileDescriptor() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *host_path = DescriptorPath(object->FileDescriptor());
  return true;
}
