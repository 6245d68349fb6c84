// The classic iostream file stream of the C runtime, over std::fstream.
//
// `fstream` opens a file named in the library's path forms (platform/paths.h) with the
// classic open-mode bits of `ios` and their classic meanings:
//   in               read; a missing file fails (a read never creates a file)
//   out              write; a missing file is created with the protection `prot`
//   out without in, app or ate, or with trunc: the file is truncated
//   app              every write goes to the end (implies out)
//   ate              start at the end
//   nocreate         fail when the file does not exist
//   noreplace        fail when the file exists
//   binary           no text translation (none happens on this host)
// A failed open sets failbit and leaves the stream closed. Once open it is an ordinary
// std::fstream and may be used, closed and deleted through a std::fstream pointer.
#pragma once

#include <fstream>
#include <string>

// The classic open-mode bits.
class ios {
 public:
  enum open_mode {
    in = 0x01,
    out = 0x02,
    ate = 0x04,
    app = 0x08,
    trunc = 0x10,
    nocreate = 0x20,
    noreplace = 0x40,
    binary = 0x80,
  };
};

class filebuf : public std::filebuf {
 public:
  // The permission bits of a file the stream creates, before the process's umask.
  static constexpr int openprot = 0644;
};

class fstream : public std::fstream {
 public:
  fstream() = default;
  fstream(const char* name, int mode, int prot = filebuf::openprot);

  // Opens `name` with the classic `mode`; sets failbit on failure (already open included).
  // A temporary name this process reserved with _tempnam opens only as the reserved file.
  void open(const char* name, int mode, int prot = filebuf::openprot);

  // Opens the stream on the file that descriptor `fd` has open (the same file, whatever its
  // name names now), with the classic `mode`; trunc and out without in, app or ate truncate
  // it. The descriptor stays the caller's. Sets failbit on failure.
  void attach(int fd, int mode);

  // The host path of the file last opened by name, empty before a successful open (and after
  // attach); it stays after
  // close() so that the caller can flush the closed file to disk by name.
  const std::string& host_path() const { return host_path_; }

 private:
  std::string host_path_;
};
