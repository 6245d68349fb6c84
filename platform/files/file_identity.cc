#include "platform/files/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "platform/files/file_object.h"
#include "platform/win_error.h"

namespace {

bool FromStatx(int dirfd, const char* path, int flags, FileIdentity* out) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_INO | STATX_CTIME | kStatxUniqueMountId, &sx) != 0 ||
      ((sx.stx_mask & kStatxUniqueMountId) == 0 &&
       statx(dirfd, path, flags, STATX_INO | STATX_CTIME | STATX_MNT_ID, &sx) != 0)) {
    SetLastErrorFromErrno();
    return false;
  }
  out->mount = sx.stx_mnt_id;
  out->device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out->inode = sx.stx_ino;
  out->changed = static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec;
  return true;
}

}  // namespace

bool FileIdentityOfHandle(HANDLE file, FileIdentity* out) {
  std::shared_ptr<FileObject> object = GetFileObject(file);
  if (!object) return false;
  return FromStatx(object->FileDescriptor(), "", AT_EMPTY_PATH, out);
}

bool FileIdentityOfHostPath(const std::string& host_path, FileIdentity* out) {
  return FromStatx(AT_FDCWD, host_path.c_str(), 0, out);
}
