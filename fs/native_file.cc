#include "fs/native_file.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/dos_devices.h"
#include "platform/files/file_flags.h"
#include "platform/files/paths.h"
#include "platform/kernel/handle_table.h"
#include "platform/nt/modules.h"
#include "platform/nt/nt_types.h"
#include "platform/utf8.h"
#include "platform/win_error.h"

namespace {

typedef NTSTATUS (*PFN_NtClose)(HANDLE);
typedef NTSTATUS (*PFN_NtCreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                     PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef void (*PFN_RtlInitUnicodeString)(PUNICODE_STRING, PCWSTR);
typedef ULONG (*PFN_RtlNtStatusToDosError)(NTSTATUS);
typedef NTSTATUS (*PFN_NtSetInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                             FILE_INFORMATION_CLASS);
typedef NTSTATUS (*PFN_NtCancelIoFile)(HANDLE, PIO_STATUS_BLOCK);

// The entry points, found on first use. Concurrent first calls store the same values; atomics
// keep that free of data races.
std::atomic<PFN_NtClose> static_pFnNtClose{nullptr};
std::atomic<PFN_NtCreateFile> static_pFnNtCreateFile{nullptr};
std::atomic<PFN_RtlInitUnicodeString> static_pFnRtlInitUnicodeString{nullptr};
std::atomic<PFN_RtlNtStatusToDosError> static_pFnRtlNtStatusToDosError{nullptr};
std::atomic<PFN_NtSetInformationFile> static_pFnNtSetInformationFile{nullptr};
std::atomic<PFN_NtCancelIoFile> static_pNtCancelIoFile{nullptr};

constexpr char kNtdll[] = "ntdll.dll";
constexpr char kNativePrefix[] = "\\DosDevices\\";
constexpr size_t kNativePrefixLength = sizeof kNativePrefix - 1;
// Room the native-name prefix and the terminator take in a wide buffer, in characters.
constexpr unsigned long kNativeOverhead = kNativePrefixLength + 1;
constexpr unsigned long kNameBufferBytes = 512;
constexpr unsigned long kNameBufferChars = kNameBufferBytes / sizeof(WCHAR);
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kRenameRecordBytes = 528;
constexpr ULONG kObjectAttributesLength = sizeof(OBJECT_ATTRIBUTES);
constexpr USHORT kFileIdBytes = 8;
constexpr USHORT kBackslashUnit = 0x005C;

template <class F>
void Find(HMODULE module, const char* name, std::atomic<F>* slot) {
  FARPROC address = GetProcAddress(module, name);
  slot->store(reinterpret_cast<F>(reinterpret_cast<void (*)()>(address)));
}

void LoadEntryPoints() {
  if (static_pFnRtlNtStatusToDosError.load() != nullptr) return;
  HMODULE ntdll = GetModuleHandleA(kNtdll);
  if (ntdll == nullptr) return;
  Find(ntdll, "NtClose", &static_pFnNtClose);
  Find(ntdll, "NtCreateFile", &static_pFnNtCreateFile);
  Find(ntdll, "RtlInitUnicodeString", &static_pFnRtlInitUnicodeString);
  Find(ntdll, "RtlNtStatusToDosError", &static_pFnRtlNtStatusToDosError);
  Find(ntdll, "NtSetInformationFile", &static_pFnNtSetInformationFile);
  Find(ntdll, "NtCancelIoFile", &static_pNtCancelIoFile);
}

// Loads the entry points and tells whether the ones a function needs are all there (and the
// error conversion, which every one needs); otherwise sets ERROR_PROC_NOT_FOUND.
template <class... Slots>
bool Loaded(const Slots&... slots) {
  LoadEntryPoints();
  if (static_pFnRtlNtStatusToDosError.load() != nullptr && ((slots.load() != nullptr) && ...)) {
    return true;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return false;
}

// The Win32 result of a native call: its status, or when that is not an error the status in
// its I/O block. Stored as the last error; true when it is 0.
bool ConvertError(NTSTATUS status, const IO_STATUS_BLOCK& io) {
  const NTSTATUS final = status < 0 ? status : io.Status;
  const ULONG code = static_pFnRtlNtStatusToDosError.load()(final);
  SetLastError(code);
  return code == ERROR_SUCCESS;
}

void InitAttributes(OBJECT_ATTRIBUTES* attributes, HANDLE root, PUNICODE_STRING name, ULONG flags,
                    PVOID security) {
  attributes->Length = kObjectAttributesLength;
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = security;
  attributes->SecurityQualityOfService = nullptr;
}

// Appends the UTF-16 form of UTF-8 text. ERROR_INVALID_NAME when the text is not well-formed
// UTF-8 (bytes that would decode to other characters than they spell), ERROR_FILENAME_EXCED_RANGE
// when it does not fit `capacity` units (one is kept for the terminator); ERROR_SUCCESS else.
DWORD Widen(const char* text, WCHAR* out, size_t* used, size_t capacity) {
  const std::string_view s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = 0;
    if (!NextUtf8CodePoint(s, &pos, &c)) return ERROR_INVALID_NAME;
    const size_t units = c >= 0x10000 ? 2 : 1;
    if (*used + units + 1 > capacity) return ERROR_FILENAME_EXCED_RANGE;
    if (units == 2) {
      c -= 0x10000;
      out[(*used)++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      out[(*used)++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      out[(*used)++] = static_cast<WCHAR>(c);
    }
  }
  out[*used] = 0;
  return ERROR_SUCCESS;
}

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Opens `name` (a counted string) with the native call; the handle, or null with the last
// error set.
HANDLE NativeOpen(HANDLE root, UNICODE_STRING* name, ULONG flags, PVOID security, ACCESS_MASK access,
                  ULONG disposition, ULONG options) {
  OBJECT_ATTRIBUTES attributes;
  InitAttributes(&attributes, root, name, flags, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  NTSTATUS status = static_pFnNtCreateFile.load()(&handle, access, &attributes, &io, nullptr, 0,
                                                  kShareAll, disposition, options, nullptr, 0);
  if (!ConvertError(status, io)) return nullptr;
  return handle;
}

// The native name of `path` in `buffer`, counted in `name`; false with GetFullFileName's error.
bool NativeName(const char* path, WCHAR (&buffer)[kNameBufferChars], UNICODE_STRING* name) {
  if (!GetFullFileName(path, buffer, sizeof buffer)) return false;
  static_pFnRtlInitUnicodeString.load()(name, buffer);
  return true;
}

}  // namespace

int GetFullFileName(const char* path, unsigned short* wide, unsigned long size) {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return 0;
  };
  if (path == nullptr || wide == nullptr || size / sizeof(WCHAR) <= kNativeOverhead) {
    return fail(ERROR_FILENAME_EXCED_RANGE);
  }
  // The full path gets what the caller's buffer leaves beside the prefix, however large.
  const unsigned long local_chars = size / sizeof(WCHAR) - kNativeOverhead;
  std::string full(local_chars, '\0');
  const DWORD length = GetFullPathNameA(path, local_chars, full.data(), nullptr);
  if (length == 0 || length >= local_chars) return fail(ERROR_FILENAME_EXCED_RANGE);
  full.resize(length);
  full[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
  size_t used = 0;
  if (const DWORD error = Widen(kNativePrefix, wide, &used, size / sizeof(WCHAR)); error != ERROR_SUCCESS) {
    return fail(error);
  }
  if (const DWORD error = Widen(full.c_str(), wide, &used, size / sizeof(WCHAR)); error != ERROR_SUCCESS) {
    return fail(error);
  }
  return 1;
}

HANDLE KxOpenFile(const char* path, unsigned long desiredAccess, unsigned long createOptions) {
  if (!Loaded(static_pFnNtCreateFile, static_pFnRtlInitUnicodeString)) return INVALID_HANDLE_VALUE;
  // The drive form of the path and the drive's resolution by the open see one state of the
  // drive definitions.
  DosDeviceCallScope one_state;
  WCHAR native[kNameBufferChars];
  UNICODE_STRING name;
  if (!NativeName(path, native, &name)) return INVALID_HANDLE_VALUE;
  HANDLE handle = NativeOpen(nullptr, &name, OBJ_CASE_INSENSITIVE, nullptr, desiredAccess, FILE_OPEN,
                             createOptions | FILE_OPEN_FOR_BACKUP_INTENT);
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

BOOL KxCreateDirectory(const char* path, SECURITY_ATTRIBUTES* sa) {
  if (!Loaded(static_pFnNtCreateFile, static_pFnRtlInitUnicodeString, static_pFnNtClose)) return FALSE;
  WCHAR native[kNameBufferChars];
  UNICODE_STRING name;
  if (!NativeName(path, native, &name)) return FALSE;
  ULONG flags = OBJ_CASE_INSENSITIVE;
  if (sa != nullptr && sa->bInheritHandle == 1) flags |= OBJ_INHERIT;
  HANDLE handle = NativeOpen(nullptr, &name, flags, sa != nullptr ? sa->lpSecurityDescriptor : nullptr,
                             0, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  if (handle == nullptr) return FALSE;
  static_pFnNtClose.load()(handle);
  return TRUE;
}

BOOL KxDeleteFile2(const char* path, int isDirectory) {
  HANDLE h = KxOpenFile(path, DELETE, isDirectory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  if (!Loaded(static_pFnNtSetInformationFile, static_pFnNtClose)) {
    CloseHandle(h);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  FILE_DISPOSITION_INFORMATION disposition{1};
  IO_STATUS_BLOCK io{};
  NTSTATUS status = static_pFnNtSetInformationFile.load()(h, &io, &disposition, sizeof disposition,
                                                           FileDispositionInformation);
  static_pFnNtClose.load()(h);
  return ConvertError(status, io) ? TRUE : FALSE;
}

BOOL KxDeleteFile(const char* path) { return KxDeleteFile2(path, 0); }

BOOL KxRemoveDirectory(const char* path) { return KxDeleteFile2(path, 1); }

BOOL KxMoveFile(const char* from, const char* to) {
  WCHAR native[kNameBufferChars];
  if (!GetFullFileName(to, native, sizeof native)) return FALSE;
  HANDLE h = KxOpenFile(from, DELETE, 0);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  if (!Loaded(static_pFnNtSetInformationFile, static_pFnNtClose)) {
    CloseHandle(h);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  const ULONG name_bytes = static_cast<ULONG>(WideLength(native) * sizeof(WCHAR));
  if (kRenameNameOffset + name_bytes > kRenameRecordBytes) {
    static_pFnNtClose.load()(h);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  alignas(FILE_RENAME_INFORMATION) unsigned char record[kRenameRecordBytes] = {};
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(record);
  rename->ReplaceIfExists = 1;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = name_bytes;
  std::memcpy(record + kRenameNameOffset, native, name_bytes);
  IO_STATUS_BLOCK io{};
  NTSTATUS status = static_pFnNtSetInformationFile.load()(h, &io, record, kRenameRecordBytes,
                                                           FileRenameInformation);
  static_pFnNtClose.load()(h);
  return ConvertError(status, io) ? TRUE : FALSE;
}

int KxOpenByFileId(void** handle, LARGE_INTEGER* fileId, char drive) {
  if (!Loaded(static_pFnNtCreateFile, static_pFnNtClose)) return 0;
  if (handle == nullptr || fileId == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  char volume_text[sizeof kNativePrefix + 2];
  std::snprintf(volume_text, sizeof volume_text, "\\DosDevices\\%c:", drive);
  WCHAR wide[kNameBufferChars] = {};
  size_t prefix = 0;
  Widen(volume_text, wide, &prefix, kNameBufferChars);
  const ULONG by_id = FILE_OPEN_BY_FILE_ID | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
  HANDLE opened = nullptr;
  USHORT first_unit;
  std::memcpy(&first_unit, fileId, sizeof first_unit);
  if (first_unit == kBackslashUnit) {
    // Relative names cannot start with a backslash unit, so this id follows the volume's own
    // name in one absolute name.
    std::memcpy(wide + prefix, fileId, kFileIdBytes);
    UNICODE_STRING name{static_cast<USHORT>(prefix * sizeof(WCHAR) + kFileIdBytes),
                        static_cast<USHORT>(kNameBufferBytes), wide};
    opened = NativeOpen(nullptr, &name, 0, nullptr, GENERIC_READ | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                        FILE_OPEN, by_id);
  } else {
    UNICODE_STRING volume_name{static_cast<USHORT>(prefix * sizeof(WCHAR)),
                               static_cast<USHORT>(kNameBufferBytes), wide};
    HANDLE volume = NativeOpen(nullptr, &volume_name, 0, nullptr, SYNCHRONIZE, FILE_OPEN,
                               FILE_OPEN_FOR_BACKUP_INTENT);
    if (volume == nullptr) return 0;
    UNICODE_STRING id_name{kFileIdBytes, static_cast<USHORT>(kNameBufferBytes),
                           reinterpret_cast<PWSTR>(fileId)};
    opened = NativeOpen(volume, &id_name, 0, nullptr, GENERIC_READ | SYNCHRONIZE, FILE_OPEN, by_id);
    const DWORD error = GetLastError();
    static_pFnNtClose.load()(volume);
    SetLastError(error);
  }
  if (opened == nullptr) return 0;
  *handle = opened;
  return 1;
}

BOOL KxCancelIo(void* handle) {
  if (!Loaded(static_pNtCancelIoFile)) return FALSE;
  IO_STATUS_BLOCK io{};
  NTSTATUS status = static_pNtCancelIoFile.load()(handle, &io);
  return ConvertError(status, io) ? TRUE : FALSE;
}
