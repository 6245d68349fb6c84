// C runtime low-level file calls: _open, _close, _commit.
//
// Names are read through the path resolver (platform/paths.h). _commit writes a file's data
// and metadata through to the disk (fsync), so a file that is about to replace another can be
// made durable first. Results are those of the C runtime: a descriptor or 0 on success, -1 with
// errno set on failure.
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

// Opens `path` with the _O_* flags; `pmode` (_S_IREAD | _S_IWRITE) applies with _O_CREAT.
int _open(const char* path, int oflag, int pmode = _S_IREAD | _S_IWRITE);
int _close(int fd);
int _commit(int fd);
