#include "fs/attribute_factory.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_message.h"
#include "fs/attributes_db.h"
#include "fs/fatal.h"
#include "fs/framed_resource.h"
#include "fs/native_file.h"
#include "log/logging_interface.h"
#include "mem/buffer.h"
#include "platform/devices/device_io_control.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_compression.h"
#include "platform/files/file_identity.h"
#include "platform/files/file_io.h"
#include "platform/files/file_security.h"
#include "platform/files/file_times.h"
#include "platform/kernel/current_ids.h"
#include "platform/win_error.h"
#include "toolkit/os_time_toolkit_error.h"
#include "toolkit/os_time_zone.h"

namespace {

constexpr std::uint32_t kRootUserId = 0;
constexpr std::uint32_t kSetIdBits = 06000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr SECURITY_INFORMATION kAllSecurity = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                              DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
constexpr ACCESS_MASK kReadMetadata = ACCESS_SYSTEM_SECURITY | READ_CONTROL | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK kWriteMetadata =
    ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC | FILE_WRITE_ATTRIBUTES | FILE_WRITE_DATA;

void Log(int level, const std::string& text) {
  if (CLoggingInterface* log = CLoggingInterface::Get()) log->WriteMessage(0, level, text.c_str());
}

void Debug(const std::string& text) {
  if (DebugMessagesOn()) WriteDebugMessage(text);
}

bool NotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Reads the descriptor of an open file into the record; failures leave it without one.
void ReadSecurity(HANDLE file, const char* path, CNTAttribute* record) {
  DWORD needed = 0;
  if (GetKernelObjectSecurity(file, kAllSecurity, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    if (DebugMessagesOn()) {
      WriteDebugMessage(std::string("Failed to get security for file ") + path + ". Error: " +
                        std::to_string(GetLastError()));
    }
    return;
  }
  CBuffer* buffer = new (std::nothrow) CBuffer(needed);
  if (buffer == nullptr || buffer->Size() != needed) FatalFileLayerError("QORAttributeFactory failed to allocate CBuffer\n");
  if (!GetKernelObjectSecurity(file, kAllSecurity, buffer->Data(), needed, &needed)) {
    if (DebugMessagesOn()) {
      WriteDebugMessage(std::string("Failed to get security for file ") + path + ". Error: " +
                        std::to_string(GetLastError()));
    }
    delete buffer;
    return;
  }
  record->SetSecurity(buffer);
}

std::uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The descriptor of a record when the buffer holds a whole one.
bool UsableDescriptor(const CBuffer* buffer) {
  return buffer != nullptr && buffer->Size() != 0 && SecurityDescriptorLength(buffer->Data(), buffer->Size()) != 0;
}

// A record from the database gives set-id bits and an owner other than the caller only to a
// caller that is root (and the record is handed out only for the file it was stored for).
// Anyone else gets the descriptor without them; one that cannot be read is not given at all.
void LimitDatabaseSecurity(CAttribute* record) {
  CNTAttribute* nt = dynamic_cast<CNTAttribute*>(record);
  const std::uint32_t caller = CurrentEffectiveUserId();
  if (nt == nullptr || nt->Security() == nullptr || caller == kRootUserId) return;
  const CBuffer* sd = nt->Security();
  FileSecurity security;
  if (!DecodeFileSecurity(sd->Data(), sd->Size(), &security)) {
    nt->SetSecurity(nullptr);
    return;
  }
  security.mode &= ~kSetIdBits;
  if ((security.parts & OWNER_SECURITY_INFORMATION) != 0 && security.owner != caller) {
    security.parts &= ~OWNER_SECURITY_INFORMATION;
  }
  const std::string bytes = EncodeFileSecurity(security);
  CBuffer* limited = new (std::nothrow) CBuffer(static_cast<unsigned int>(bytes.size()));
  if (limited == nullptr || limited->Size() != bytes.size()) FatalFileLayerError("QORAttributeFactory failed to allocate CBuffer\n");
  std::memcpy(limited->Data(), bytes.data(), bytes.size());
  nt->SetSecurity(limited);
}

}  // namespace

os_time_and_date TimeAndDateFromFileTime(const FILETIME& time) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&time, &st)) return os_time_and_date();
  try {
    return os_time_and_date(os_time(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds * 1000ul),
                            os_date(st.wMonth, st.wDay, static_cast<short>(st.wYear)), os_time_zone::greenwich());
  } catch (const os_time_toolkit_error&) {
    return os_time_and_date();  // a date beyond the toolkit's range
  }
}

FILETIME FileTimeFromTimeAndDate(const os_time_and_date& value) {
  const os_time_and_date utc = value.in_zone(os_time_zone::greenwich());
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(utc.date().year());
  st.wMonth = utc.date().month();
  st.wDay = utc.date().day();
  st.wHour = utc.time().hours();
  st.wMinute = utc.time().minutes();
  st.wSecond = utc.time().seconds();
  st.wMilliseconds = static_cast<WORD>(utc.time().microseconds() / 1000);
  FILETIME ft{0, 0};
  if (utc.date().year() < 1601 || !SystemTimeToFileTime(&st, &ft)) return FILETIME{0, 0};
  return ft;
}

CAttribute* CQORAttributeFactory::m_GetFromFile(const char* path, bool fromDatabase, bool withSize) {
  std::unique_ptr<CAttribute> record(new CNTAttribute());
  if (!record) FatalFileLayerError("QORAttributeFactory failed to allocate NTAttribute\n");
  record->m_strPath = path;

  FramedFileHandle file(CreateFileA(path, kReadMetadata, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.Invalid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      Log(2, std::string("QORAttributeFactory:  Sharing Violation for ") + path);
    } else if (DebugMessagesOn()) {
      WriteDebugMessage("QORAttributeFactory:  CreateFile() returned WIN32 error " + std::to_string(error) + "\n");
    }
    record->m_nType = kAttributeNone;
    return record.release();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    Log(2, "QORAttributeFactory:  GetFileInformationByHandle() returned WIN32 error " +
               std::to_string(GetLastError()) + "\n");
    record->m_nType = kAttributeNone;
    return record.release();
  }
  // Only a volume that cannot keep the metadata itself has it in the database, and a record
  // there is this file's only when it was stored for this very file (the open one).
  bool from_database = false;
  if (fromDatabase && findFSType(path) == FSTYPE_OTHER) {
    FileIdentity identity;
    std::unique_ptr<CAttribute> kept;
    const CAttributesDB::Lookup found = FileIdentityOfHandle(file, &identity)
                                            ? CAttributesDB::m_eFind(path, identity, &kept)
                                            : CAttributesDB::Lookup::kFailed;
    if (found == CAttributesDB::Lookup::kFailed) {
      // Not "no record": the file's own view would silently stand in for the metadata kept.
      Log(2, std::string("QORAttributeFactory:  cannot read the attributes database for ") + path + ": " +
                 CAttributesDB::LastError());
      record->m_nType = kAttributeNone;
      SetLastError(ERROR_DATABASE_FAILURE);
      return record.release();
    }
    if (found == CAttributesDB::Lookup::kFound) {
      record = std::move(kept);
      record->m_strPath = path;
      from_database = true;
      LimitDatabaseSecurity(record.get());
    }
  }
  record->m_LastWrite = TimeAndDateFromFileTime(info.ftLastWriteTime);
  record->m_LastAccess = TimeAndDateFromFileTime(info.ftLastAccessTime);
  if (withSize) record->m_nSize = SizeOf(info);
  CNTAttribute* nt = dynamic_cast<CNTAttribute*>(record.get());
  if (from_database || nt == nullptr) return record.release();

  nt->m_Creation = TimeAndDateFromFileTime(info.ftCreationTime);
  nt->m_nFSType = static_cast<short>(findFSType(path));
  nt->m_nFileAttributes = info.dwFileAttributes;
  nt->m_bDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  nt->m_nCompression = COMPRESSION_FORMAT_NONE;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) {
    USHORT format = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(file, FSCTL_GET_COMPRESSION, nullptr, 0, &format, sizeof format, &returned, nullptr)) {
      Log(2, "QORAttributeFactory:  FSCTL_GET_COMPRESSION returned WIN32 error " + std::to_string(GetLastError()) +
                 "\n");
      nt->m_nType = kAttributeNone;
      return record.release();
    }
    nt->m_nCompression = format;
  }
  ReadSecurity(file, path, nt);
  return record.release();
}

int CQORAttributeFactory::m_SetToFile(const char* path, const CAttribute& record, bool noDatabase) {
  if (record.m_nType == kAttributeNone) return kSetAttrOk;
  const CNTAttribute* nt = record.m_nType == kAttributeNT ? dynamic_cast<const CNTAttribute*>(&record) : nullptr;
  const bool record_it = record.m_nType != kAttributeNT ||
                         (nt != nullptr && nt->m_nFSType == FSTYPE_NTFS && !noDatabase && findFSType(path) == FSTYPE_OTHER);
  // Before the first change: the record kept so far stays the file's until the new one is
  // stored, whatever stops this set on the way.
  if (record_it && !CAttributesDB::m_bBeginChange(path)) {
    Debug("Attribute DB change could not begin: " + CAttributesDB::LastError());
    return kSetAttrDatabaseOrCompression;
  }
  if (nt != nullptr) {
    // Plain bits first, so that a read-only file can be changed. Only the read-only bit stands
    // in the way of the changes below, and the record's bits are set at the end: a file
    // without it keeps its bits until then, which spares rewriting them twice.
    // A file whose bits cannot be read gets the plain ones, and the answer that gives.
    const DWORD current = GetFileAttributesA(path);
    const DWORD plain = nt->m_bDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    const bool lift = current == INVALID_FILE_ATTRIBUTES || (current & FILE_ATTRIBUTE_READONLY) != 0;
    if (!SetFileAttributesA(path, lift ? plain : current)) {
      return NotFound(GetLastError()) ? kSetAttrNotFound : kSetAttrAttributes;
    }
  }
  // Never through a symbolic link: whoever may replace the name must not choose the file.
  FramedFileHandle file(CreateFileA(path, kWriteMetadata, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.Invalid()) return NotFound(GetLastError()) ? kSetAttrNotFound : kSetAttrOpenOrTimes;

  bool security_not_applied = true;
  if (nt != nullptr) {
    const CBuffer* sd = nt->Security();
    if (sd != nullptr) {
      // Bytes that are no whole descriptor are not applied.
      if (UsableDescriptor(sd) && SetKernelObjectSecurity(file, 15, sd->Data()) == 1) {
        security_not_applied = false;
      } else if (GetLastError() == ERROR_NONE_MAPPED && DebugMessagesOn()) {
        WriteDebugMessage(std::string("Failed to set security for file ") + path + ": " +
                          LastSecurityErrorDetail() + " maps to no Unix user or group");
      }
    } else {
      Debug(std::string("No ACL for ") + path);
    }
    USHORT format = nt->m_nCompression;
    DWORD returned = 0;
    if (!DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr) &&
        GetLastError() != ERROR_INVALID_FUNCTION) {
      return kSetAttrDatabaseOrCompression;
    }
  }
  if (DebugMessagesOn()) {
    WriteDebugMessage("Last update time is " + record.m_LastWrite.to_string());
    WriteDebugMessage("Last access time is " + record.m_LastAccess.to_string());
  }
  const FILETIME written = FileTimeFromTimeAndDate(record.m_LastWrite);
  const FILETIME accessed = FileTimeFromTimeAndDate(record.m_LastAccess);
  FILETIME created{0, 0};
  const FILETIME* creation = nullptr;
  if (nt != nullptr) {
    created = FileTimeFromTimeAndDate(nt->m_Creation);
    creation = &created;
  }
  if (!SetFileTime(file, creation, &accessed, &written)) return kSetAttrOpenOrTimes;
  if (nt != nullptr && !SetFileAttributesA(path, nt->m_nFileAttributes)) {
    // A volume without a place for some bits keeps what it can; the database keeps the record.
    const bool kept_elsewhere = record_it && GetLastError() == ERROR_NOT_SUPPORTED &&
                                (SetFileAttributesA(path, nt->m_nFileAttributes & FILE_ATTRIBUTE_READONLY) ||
                                 GetLastError() == ERROR_NOT_SUPPORTED);
    if (!kept_elsewhere) return NotFound(GetLastError()) ? kSetAttrNotFound : kSetAttrAttributes;
  }
  if (record_it) {
    // Last, once every change to the file is made: the record and the identity the file has
    // now, in one transaction. Until then the record kept before, marked at the start, is the
    // one the file is handed.
    FileIdentity identity;
    if (!FileIdentityOfHandle(file, &identity) || !CAttributesDB::m_bSet(path, record, identity)) {
      Debug("Attribute DB Add failed.");
      return kSetAttrDatabaseOrCompression;
    }
    Debug("Attribute Added to DB");
  }
  return security_not_applied ? kSetAttrNoSecurity : kSetAttrOk;
}
