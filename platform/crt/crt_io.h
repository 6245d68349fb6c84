// C runtime low-level file calls: _open, _close, _commit, _fstat.
//
// Names are read through the path resolver (platform/paths.h). _commit writes a file's data
// and metadata through to the disk (fsync), so a file that is about to replace another can be
// made durable first. Results are those of the C runtime: a descriptor or 0 on success, -1 with
// errno set on failure. _open never waits in the open itself (a FIFO or device opens at once,
// so that _fstat can look at it), and opens a temporary name this process reserved with
// _tempnam only as the reserved file (platform/crt/temp_file.h).
#pragma once

constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_BINARY = 0x8000;

constexpr int _S_IREAD = 0x0100;
constexpr int _S_IWRITE = 0x0080;

// File types in _stat::st_mode.
constexpr unsigned short _S_IFMT = 0xF000;
constexpr unsigned short _S_IFDIR = 0x4000;
constexpr unsigned short _S_IFCHR = 0x2000;  // devices
constexpr unsigned short _S_IFIFO = 0x1000;  // pipes, FIFOs and sockets
constexpr unsigned short _S_IFREG = 0x8000;

struct _stat {
  unsigned short st_mode;  // the file type bits and the host's permission bits
  long long st_size;
};

// Opens `path` with the _O_* flags; `pmode` (_S_IREAD | _S_IWRITE) applies with _O_CREAT.
int _open(const char* path, int oflag, int pmode = _S_IREAD | _S_IWRITE);
int _close(int fd);
int _commit(int fd);
// The type, permission bits and size of the file open as `fd`.
int _fstat(int fd, struct _stat* buffer);
