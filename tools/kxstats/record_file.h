// The statistics file a recorder writes, held by one descriptor of its own.
//
// A recorder usually runs as root and may be pointed at a path in a directory that someone
// else can write, so the file is opened without following a final symbolic link and without
// blocking (a FIFO, a device or a lock someone holds never stops it), must be a regular file
// owned by the effective user, reached under the host-path walker's rules (a link on the way,
// or a second name in a directory another user may write, refused as host_walk.h says), and is
// created 0600 when missing: statistics may be private.
// CheckTarget looks first, so that a refusal is told before anything is attached; Open
// checks again on what it really opened. No advisory lock is taken: one recorder per file is
// kept by the recorder's named mutex. Used by one thread; the descriptor closes with the object.
#pragma once

#include <cstdint>
#include <string>

#include "log/stat_file_writer.h"

namespace kxstats {

class RecordFile : public StatFileStore {
 public:
  RecordFile() = default;
  ~RecordFile() override;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Whether `host` may be recorded into: missing, or a regular file (not a symbolic link) the
  // effective user owns; otherwise false with the reason.
  static bool CheckTarget(const std::string& host, std::string* reason);
  // Opens (creating 0600 when missing) the file at `host` for reading and writing, with the
  // checks of CheckTarget made on the descriptor; false with the reason.
  bool Open(const std::string& host, std::string* reason);

  long long ReadAt(void* buffer, std::uint32_t length, std::uint64_t offset) override;
  int GetFileSize(std::uint64_t* size) override;
  int WriteAt(const void* data, std::uint32_t length, std::uint64_t offset) override;
  int Truncate(std::uint64_t size) override;
  // fdatasync: the bytes written so far, and the size, are on the disk.
  int Sync() override;
  // Puts the whole file on the disk (fsync) and, for a file this object created, its name in
  // the directory too; false with the reason. A recorder calls it before it reports success.
  bool SyncAll(std::string* reason);

  // The errno of the last failed operation, 0 when none failed.
  int LastError() const { return m_error; }

 private:
  int Failed();

  int m_fd = -1;
  int m_error = 0;
  std::string m_directory;  // the directory of a file this object created, until it is synced
};

}  // namespace kxstats
