// The native primitives beside the host calls they stand on: KxOpenFile + NtClose against
// open(2) + close(2), and ReadLockedFile of 64 KiB against pread(2) of the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/native_file.h"
#include "platform/files/file_io.h"
#include "platform/nt/ntdll.h"

namespace {

constexpr size_t kFileSize = 1 << 20;
constexpr unsigned kReadSize = 64 * 1024;

// One 1 MiB file in a temporary directory, removed at exit.
const std::string& BenchFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "kx-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    const std::string file = dir + "/data";
    std::ofstream(file, std::ios::binary) << std::string(kFileSize, 'k');
    static const std::string cleanup_dir = dir;
    std::atexit([] { std::filesystem::remove_all(cleanup_dir); });
    return file;
  }();
  return path;
}

void BM_KxOpenFileNtClose(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) {
    HANDLE h = KxOpenFile(path.c_str(), GENERIC_READ | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE);
    if (h == INVALID_HANDLE_VALUE) {
      state.SkipWithError("KxOpenFile failed");
      break;
    }
    NtClose(h);
  }
}
BENCHMARK(BM_KxOpenFileNtClose);

void BM_HostOpenClose(benchmark::State& state) {
  const std::string& path = BenchFile();
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(fd);
    close(fd);
  }
}
BENCHMARK(BM_HostOpenClose);

void BM_ReadLockedFile64K(benchmark::State& state) {
  HANDLE h = KxOpenFile(BenchFile().c_str(), GENERIC_READ | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE);
  std::vector<char> buffer(kReadSize);
  __int64 offset = 0;
  for (auto _ : state) {
    unsigned long read = 0;
    ReadLockedFile(h, buffer.data(), kReadSize, offset, &read);
    benchmark::DoNotOptimize(buffer.data());
    offset = (offset + kReadSize + 4096) % (kFileSize - kReadSize);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadSize);
  NtClose(h);
}
BENCHMARK(BM_ReadLockedFile64K);

void BM_HostPread64K(benchmark::State& state) {
  int fd = open(BenchFile().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(kReadSize);
  off_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, buffer.data(), kReadSize, offset));
    offset = (offset + kReadSize + 4096) % static_cast<off_t>(kFileSize - kReadSize);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadSize);
  close(fd);
}
BENCHMARK(BM_HostPread64K);

}  // namespace
