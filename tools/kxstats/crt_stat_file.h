// A statistics file opened through the C runtime's low-level calls, as the reader and the
// writer of the statistics file see it. The name takes the library's path forms (c:\..., a
// host path). One thread uses an object; it closes its file when destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "log/stat_file_writer.h"

class CrtStatFile : public StatFileStore {
 public:
  CrtStatFile() = default;
  ~CrtStatFile() override;
  CrtStatFile(const CrtStatFile&) = delete;
  CrtStatFile& operator=(const CrtStatFile&) = delete;

  // Opens `name` for reading, or for reading and writing (created when missing); false with
  // the system's reason in *error.
  bool Open(const std::string& name, bool write, std::string* error);
  // Writes what was written through to the disk; false with the reason.
  bool Commit(std::string* error);

  long long ReadAt(void* buffer, std::uint32_t length, std::uint64_t offset) override;
  int GetFileSize(std::uint64_t* size) override;
  int WriteAt(const void* data, std::uint32_t length, std::uint64_t offset) override;
  int Truncate(std::uint64_t size) override;

 private:
  int m_fd = -1;
};
