#include "platform/files/file_ids.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kIdBytes = 8;

struct HandleBuffer {
  struct file_handle header;
  unsigned char bytes[MAX_HANDLE_SZ];
};

// The kernel's handle of the file behind fd (or of `path` below it), when it fits the id.
bool ShortHandle(int fd, const char* path, int flags, HandleBuffer* buffer) {
  std::memset(buffer, 0, sizeof *buffer);
  buffer->header.handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (name_to_handle_at(fd, path, &buffer->header, &mount_id, flags) != 0) return false;
  return buffer->header.handle_bytes <= kIdBytes;
}

}  // namespace

std::uint64_t FileIndexOf(int fd, std::uint64_t inode) {
  HandleBuffer buffer;
  if (!ShortHandle(fd, "", AT_EMPTY_PATH, &buffer)) return inode;
  std::uint64_t id = 0;
  std::memcpy(&id, buffer.header.f_handle, buffer.header.handle_bytes);
  return id;
}

NTSTATUS OpenHostFileById(const std::string& volume_path, std::uint64_t id, int* fd,
                          std::string* host_path) {
  // The kernel takes no path-only descriptor as the volume's.
  int mount_fd = open(volume_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (mount_fd < 0 && errno == EACCES) mount_fd = open(volume_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (mount_fd < 0) return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : NtStatusFromErrno(errno);
  // The volume's own handle gives the kind and size of handle its files have.
  HandleBuffer buffer;
  if (!ShortHandle(mount_fd, "", AT_EMPTY_PATH, &buffer)) {
    close(mount_fd);
    return STATUS_NOT_SUPPORTED;
  }
  std::memcpy(buffer.header.f_handle, &id, buffer.header.handle_bytes);
  *fd = open_by_handle_at(mount_fd, &buffer.header, O_RDONLY | O_CLOEXEC);
  const int error = errno;
  close(mount_fd);
  if (*fd < 0) {
    if (error == EPERM) return STATUS_ACCESS_DENIED;
    if (error == ESTALE || error == EINVAL) return STATUS_INVALID_PARAMETER;
    return NtStatusFromErrno(error);
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", *fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  host_path->assign(target, n > 0 ? static_cast<size_t>(n) : 0);
  return STATUS_SUCCESS;
}

DWORD VolumeSerialOf(unsigned major, unsigned minor) {
  return static_cast<DWORD>((major << 20) ^ minor);
}
