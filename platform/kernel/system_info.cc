#include "platform/kernel/system_info.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr DWORD kWindowsGranularity = 64 * 1024;

WORD Architecture() {
#if defined(__x86_64__)
  return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  return PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  return PROCESSOR_ARCHITECTURE_INTEL;
#else
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  const DWORD page = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  info->wProcessorArchitecture = Architecture();
  info->dwPageSize = page;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(page));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(~ULONG_PTR{0} >> 17);
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~ULONG_PTR{0} : (ULONG_PTR{1} << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = page > kWindowsGranularity ? page : kWindowsGranularity;
}
