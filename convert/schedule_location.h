// Where the converter finds the schedule file and makes its temporary file.
//
// The install directory is the "InstallPath" value under HKEY_LOCAL_MACHINE\SOFTWARE\QOR
// Software\Kestrix\CurrentVersion, else "c:\progra~1\kestrix". The schedule file is the install
// directory joined with the "ScheduleFile" value (one backslash between them when neither side
// has one there, none otherwise), else the install directory followed by "\schedule.sts". A
// value is used only when it fits, with its NUL, in the 100-byte buffer; its registry type is
// not looked at. A missing key or value, or one too long, selects the default; a registry that
// cannot be read (the store failed) is a failure, so that a transient error never makes the
// converter take the default file while the registry names another.
#pragma once

#include <string>

#include "platform/win_error.h"

inline constexpr char kProductKey[] = "SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion";
inline constexpr char kInstallPathValue[] = "InstallPath";
inline constexpr char kScheduleFileValue[] = "ScheduleFile";
inline constexpr char kDefaultInstallPath[] = "c:\\progra~1\\kestrix";
inline constexpr char kDefaultScheduleSuffix[] = "\\schedule.sts";
inline constexpr char kTempDirectory[] = "c:\\temp";
inline constexpr char kTempPrefix[] = "sched";
inline constexpr unsigned int kRegistryValueBuffer = 100;

// The install directory joined with a schedule file name read from the registry.
std::string JoinInstallPath(const std::string& install, const std::string& name);

// The schedule file's full name, from the registry or the defaults: ERROR_SUCCESS, or the
// registry's failure (*schedule then unchanged).
LONG ScheduleFileName(std::string* schedule);
// Why ScheduleFileName failed with `failure`, for a message: the store's own account of its
// failure (naming the store's file), else the code's system text.
std::string ScheduleFileNameFailure(LONG failure);
