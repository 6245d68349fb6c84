// The basic Win32 types and calling-convention words that the library's code is written in.
// Sizes are those of Win32: DWORD and LONG are 32 bits, __int64 is 64 bits, a HANDLE is an
// opaque pointer-sized value. Nothing here allocates or has behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::int64_t __int64;
typedef std::uint32_t UINT;
typedef char CHAR;
// A UTF-16 code unit, as in Win32 (not the host's 32-bit wchar_t).
typedef unsigned short WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef unsigned char UCHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BOOL* LPBOOL;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;

// A signed 64-bit value that Win32 also offers as its two 32-bit halves.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The value CreateFileA and friends return on failure.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr int MAX_PATH = 260;

#define WINAPI
#define CALLBACK
#define APIENTRY
