/* A fault injector for the durability tests, loaded into a tool with LD_PRELOAD. It counts the
 * calls of write, writev, pwrite, fsync and fdatasync made on regular files and directories
 * (never on pipes or terminals, so that the tool's messages still get out) and makes the Nth of
 * them fail, or ends the process there with SIGKILL before the call is made. The calls that set
 * an extended attribute (fsetxattr, setxattr) are counted only when KX_FAULT_CALLS names
 * xattr.
 *
 *   KX_FAULT_AT      N, the call that fails (1 is the first); unset or 0: nothing fails
 *   KX_FAULT_CALLS   the kinds counted, a comma-separated list of write, pwrite, fsync,
 *                    fdatasync and xattr (writev counts as write); unset: all but xattr
 *   KX_FAULT_ERRNO   the errno the call fails with (5 EIO, 28 ENOSPC), or "kill"
 *   KX_FAULT_PATH    only files whose path holds this text are counted (for example "-wal")
 *   KX_FAULT_REPORT  a file to which one line is appended when the fault fires
 *   KX_FAULT_LIMIT   instead of a fault at one call: a disk that is full for the files of
 *                    KX_FAULT_PATH (only) once one of them would pass this many bytes; a write
 *                    across the limit writes up to it, one past it fails with ENOSPC
 *
 * Any thread may call; the count is one for the process. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

typedef ssize_t (*WriteFn)(int, const void*, size_t);

enum Kind { kWrite, kPwrite, kFsync, kFdatasync, kXattr };
static const char* const kKindNames[] = {"write", "pwrite", "fsync", "fdatasync", "xattr"};

static atomic_long calls;
static atomic_int fired;

static int Counted(enum Kind kind) {
  const char* list = getenv("KX_FAULT_CALLS");
  if (list == NULL || *list == '\0') return kind != kXattr;
  const char* name = kKindNames[kind];
  const size_t n = strlen(name);
  for (const char* p = list; (p = strstr(p, name)) != NULL; p += n) {
    if ((p == list || p[-1] == ',') && (p[n] == '\0' || p[n] == ',')) return 1;
  }
  return 0;
}

static int PathOf(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  if (n < 0) return 0;
  out[n] = '\0';
  return 1;
}

static void Report(const char* what, const char* path) {
  const char* report = getenv("KX_FAULT_REPORT");
  if (report == NULL || *report == '\0') return;
  char line[4200];
  const int n = snprintf(line, sizeof line, "%s %s\n", what, path);
  const int out = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return;
  const WriteFn real_write = (WriteFn)dlsym(RTLD_NEXT, "write");
  if (real_write(out, line, n > 0 && (size_t)n < sizeof line ? (size_t)n : strlen(line)) < 0) {
    /* nothing more to do */
  }
  close(out);
}

/* With KX_FAULT_LIMIT: how many of `count` bytes at `offset` (-1: the file position) may be
 * written; -1 with errno ENOSPC when none may. */
static long long Room(int fd, long long offset, size_t count) {
  const char* limit_text = getenv("KX_FAULT_LIMIT");
  const char* only = getenv("KX_FAULT_PATH");
  if (limit_text == NULL || *limit_text == '\0' || only == NULL || *only == '\0') return (long long)count;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return (long long)count;
  char path[4096] = "";
  if (!PathOf(fd, path, sizeof path) || strstr(path, only) == NULL) return (long long)count;
  const long long limit = atoll(limit_text);
  if (offset < 0) offset = (fcntl(fd, F_GETFL) & O_APPEND) ? (long long)st.st_size : (long long)lseek(fd, 0, SEEK_CUR);
  if (offset + (long long)count <= limit) return (long long)count;
  if (offset < limit) return limit - offset;
  Report("full", path);
  errno = ENOSPC;
  return -1;
}

/* 0 when the call on the file open as `fd` (or, with fd -1, named `name`) goes ahead; otherwise
 * the errno it fails with. */
static int FaultOn(int fd, const char* name, enum Kind kind) {
  const char* at = getenv("KX_FAULT_AT");
  const long target = at != NULL ? atol(at) : 0;
  if (target <= 0 || atomic_load(&fired) || !Counted(kind)) return 0;
  struct stat st;
  if ((fd >= 0 ? fstat(fd, &st) : stat(name, &st)) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return 0;
  char path[4096] = "";
  if (fd >= 0) {
    PathOf(fd, path, sizeof path);
  } else {
    snprintf(path, sizeof path, "%s", name);
  }
  const char* only = getenv("KX_FAULT_PATH");
  if (only != NULL && *only != '\0' && strstr(path, only) == NULL) return 0;
  if (atomic_fetch_add(&calls, 1) + 1 != target) return 0;
  atomic_store(&fired, 1);
  const char* how = getenv("KX_FAULT_ERRNO");
  const int kill_it = how != NULL && strcmp(how, "kill") == 0;
  const int error = how != NULL && !kill_it && atoi(how) > 0 ? atoi(how) : EIO;
  char what[128];
  snprintf(what, sizeof what, "%s %s", kKindNames[kind], kill_it ? "kill" : strerror(error));
  Report(what, path);
  if (kill_it) raise(SIGKILL);
  return error;
}

static int Fault(int fd, enum Kind kind) { return FaultOn(fd, NULL, kind); }

typedef ssize_t (*WritevFn)(int, const struct iovec*, int);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef int (*SyncFn)(int);

#define REAL(name, type)          \
  static type real_##name = NULL; \
  if (real_##name == NULL) real_##name = (type)dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write, WriteFn);
  const int error = Fault(fd, kWrite);
  if (error != 0) {
    errno = error;
    return -1;
  }
  const long long room = Room(fd, -1, count);
  if (room < 0) return -1;
  return real_write(fd, buf, (size_t)room);
}

ssize_t writev(int fd, const struct iovec* iov, int n) {
  REAL(writev, WritevFn);
  const int error = Fault(fd, kWrite);
  if (error != 0) {
    errno = error;
    return -1;
  }
  size_t count = 0;
  for (int i = 0; i < n; ++i) count += iov[i].iov_len;
  const long long room = Room(fd, -1, count);
  if (room < 0) return -1;
  if ((size_t)room == count) return real_writev(fd, iov, n);
  /* Up to the limit only: the leading buffers, the last of them cut. */
  struct iovec cut[64];
  int k = 0;
  size_t left = (size_t)room;
  for (int i = 0; i < n && k < 64 && left > 0; ++i, ++k) {
    cut[k] = iov[i];
    if (cut[k].iov_len > left) cut[k].iov_len = left;
    left -= cut[k].iov_len;
  }
  return real_writev(fd, cut, k);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite, PwriteFn);
  const int error = Fault(fd, kPwrite);
  if (error != 0) {
    errno = error;
    return -1;
  }
  const long long room = Room(fd, (long long)offset, count);
  if (room < 0) return -1;
  return real_pwrite(fd, buf, (size_t)room, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  REAL(pwrite64, PwriteFn);
  const int error = Fault(fd, kPwrite);
  if (error != 0) {
    errno = error;
    return -1;
  }
  const long long room = Room(fd, (long long)offset, count);
  if (room < 0) return -1;
  return real_pwrite64(fd, buf, (size_t)room, offset);
}

int fsync(int fd) {
  REAL(fsync, SyncFn);
  const int error = Fault(fd, kFsync);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync, SyncFn);
  const int error = Fault(fd, kFdatasync);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return real_fdatasync(fd);
}

typedef int (*FsetxattrFn)(int, const char*, const void*, size_t, int);
typedef int (*SetxattrFn)(const char*, const char*, const void*, size_t, int);

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  REAL(fsetxattr, FsetxattrFn);
  const int error = Fault(fd, kXattr);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return real_fsetxattr(fd, name, value, size, flags);
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  REAL(setxattr, SetxattrFn);
  const int error = FaultOn(-1, path, kXattr);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return real_setxattr(path, name, value, size, flags);
}
