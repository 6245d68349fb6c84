// GetVersionExA: the Windows version this machine claims, read from the prefix's registry.
//
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion, string values:
//   CurrentVersion      "MAJOR.MINOR" (such as "4.0" or "5.0"); its presence makes this an
//                       NT-family machine (VER_PLATFORM_WIN32_NT)
//   CurrentBuildNumber  decimal build number (0 when absent)
//   CSDVersion          the service-pack text (empty when absent)
// Without CurrentVersion there, HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion describes a
// Windows 95-family machine (VER_PLATFORM_WIN32_WINDOWS):
//   VersionNumber       "MAJOR.MINOR.BUILD" (such as "4.00.950"); the build number then
//                       carries major and minor in its high word, as that family reports it
//   SubVersionNumber    the service text (such as " C")
// With neither, the answer is Windows NT 4.0, build 1381.
//
// Failures return FALSE with the last error: ERROR_INVALID_PARAMETER for a null record,
// ERROR_INSUFFICIENT_BUFFER when dwOSVersionInfoSize is not the record's size (148),
// ERROR_INVALID_DATA when a version text above is not of its form (a number above 65535 in a
// version text is not). Any thread may call.
#pragma once

#include "platform/win_types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
static_assert(sizeof(OSVERSIONINFOA) == 148);

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
