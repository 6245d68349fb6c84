#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "fs/native_file.h"
#include "log/logging_interface.h"
#include "platform/files/file_io.h"
#include "platform/kernel/file_mapping.h"
#include "platform/kernel/system_info.h"
#include "platform/win_error.h"

namespace {

constexpr int kFatalLevel = 2;
constexpr int kFatalCode = 0;

// Logs "Driver::ReadLockedFile():  <call> returned <last error>" and ends the process.
[[noreturn]] void Fatal(const char* call) {
  std::ostringstream text;
  text << "Driver::ReadLockedFile():  " << call << " returned " << GetLastError();
  if (CLoggingInterface* log = CLoggingInterface::Get()) {
    log->WriteMessage(kFatalCode, kFatalLevel, text.str().c_str());
  }
  std::abort();
}

}  // namespace

int ReadLockedFile(void* file, void* buffer, unsigned int length, __int64 offset,
                   unsigned long* bytesRead) {
  static DWORD nAllocationGranularity = 0;
  if (nAllocationGranularity == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    nAllocationGranularity = info.dwAllocationGranularity;
  }
  DWORD size_high = 0;
  const DWORD size_low = GetFileSize(file, &size_high);
  if (size_low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) Fatal("GetFileSize()");
  const __int64 size = static_cast<__int64>((static_cast<ULONGLONG>(size_high) << 32) | size_low);
  if (offset < 0 || offset >= size) {
    SetLastError(ERROR_HANDLE_EOF);
    return 0;
  }
  if (static_cast<__int64>(length) > size - offset) length = static_cast<unsigned int>(size - offset);
  const __int64 delta = offset % nAllocationGranularity;
  const ULONGLONG view_start = static_cast<ULONGLONG>(offset - delta);
  const SIZE_T view_length = static_cast<SIZE_T>(delta + length);

  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) Fatal("CreateFileMapping()");
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(view_start >> 32),
                                   static_cast<DWORD>(view_start), view_length);
  if (view == nullptr) Fatal("MapViewOfFile()");
  std::memcpy(buffer, static_cast<const char*>(view) + delta, length);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  if (bytesRead != nullptr) *bytesRead = length;
  return 1;
}
