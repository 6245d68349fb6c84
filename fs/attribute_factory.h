// CQORAttributeFactory: m_GetFromFile makes a file's attribute record, m_SetToFile gives a file
// the metadata of a record. Files are opened with backup semantics, so a process holding the
// backup and restore rights gets at all of them. Where the volume has no room for NT metadata
// (not NTFS), what is set also goes into the attributes database.
//
// The factory keeps no state; any thread may call it, a record being used by one thread at a
// time. Failures to read come back as a record of type 3 after a message; failures to apply as
// the negative codes below. Allocation failures of a record or a descriptor buffer are logged
// and end the process.
#pragma once

#include "fs/attribute.h"
#include "platform/kernel/win_security.h"

// Results of m_SetToFile.
inline constexpr int kSetAttrOk = 0;
inline constexpr int kSetAttrDatabaseOrCompression = -1;
inline constexpr int kSetAttrAttributes = -13;
inline constexpr int kSetAttrOpenOrTimes = -15;
inline constexpr int kSetAttrNoSecurity = -24;
inline constexpr int kSetAttrNotFound = -25;

class CQORAttributeFactory {
 public:
  // A new record of the file at path, owned by the caller, never null. With fromDatabase the
  // record kept in the attributes database is used when there is one (its times and, withSize,
  // its size are refreshed from the file). withSize fills the size.
  static CAttribute* m_GetFromFile(const char* path, bool fromDatabase, bool withSize);
  // Applies a record: 0, or -1 (database or compression failed), -13 (attribute bits), -15
  // (open or times), -24 (all but the security descriptor), -25 (file or path not found).
  static int m_SetToFile(const char* path, const CAttribute& record, bool noDatabase);
};

// The two conversions between FILETIME and the toolkit's time and date (UTC, to the
// millisecond).
os_time_and_date TimeAndDateFromFileTime(const FILETIME& time);
FILETIME FileTimeFromTimeAndDate(const os_time_and_date& time);
