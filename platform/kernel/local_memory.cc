#include "platform/kernel/local_memory.h"

#include <cstdlib>

#include "platform/win_error.h"

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // A zero-byte request still yields a distinct block, as malloc(0) may not.
  SIZE_T size = uBytes == 0 ? 1 : uBytes;
  void* block = (uFlags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}
