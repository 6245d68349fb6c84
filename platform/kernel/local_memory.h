// LocalAlloc and LocalFree: the Win32 process heap calls that the library uses for small
// records such as security descriptors. LMEM_ZEROINIT (and LPTR) zero the block. LocalAlloc
// returns null with ERROR_NOT_ENOUGH_MEMORY on failure; LocalFree returns null on success.
#pragma once

#include "platform/win_types.h"

typedef void* HLOCAL;

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree(HLOCAL hMem);
