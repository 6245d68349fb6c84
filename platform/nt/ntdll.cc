#include "platform/nt/ntdll.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/devices/device_io_control.h"
#include "platform/files/case_match.h"
#include "platform/files/file_flags.h"
#include "platform/files/file_ids.h"
#include "platform/files/file_object.h"
#include "platform/files/file_open.h"
#include "platform/files/paths.h"
#include "platform/win_error.h"

namespace {

constexpr char kDosDevices[] = "\\DosDevices\\";
constexpr char kShortDosDevices[] = "\\??\\";
constexpr char kDevice[] = "\\Device\\";
constexpr size_t kFileIdBytes = 8;

// UTF-16 units as UTF-8; false for a lone surrogate, which has no UTF-8 form of its own (read as
// anything else it would name another file than the one asked for).
bool Narrow(const WCHAR* text, size_t units, std::string* out) {
  out->clear();
  for (size_t i = 0; i < units; ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// A file name of a native call as UTF-8, checked as NT checks a name before it looks it up.
NTSTATUS FileNameOf(const WCHAR* text, size_t units, std::string* out, bool* trailing_separator = nullptr) {
  if (!Narrow(text, units, out) || !CheckFileNameSyntax(*out, trailing_separator)) return STATUS_OBJECT_NAME_INVALID;
  return STATUS_SUCCESS;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A name relative to an open directory: no leading backslash, no "." or ".." components.
NTSTATUS Below(const std::string& base, const std::string& name, std::string* host) {
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return STATUS_OBJECT_NAME_INVALID;
  std::string path = base;
  size_t pos = 0;
  while (pos <= name.size() && !name.empty()) {
    size_t end = name.find_first_of("\\/", pos);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(pos, end - pos);
    if (component == "." || component == "..") return STATUS_OBJECT_NAME_INVALID;
    if (!component.empty()) path += "/" + component;
    pos = end + 1;
  }
  *host = NormalHostPath(path);
  return STATUS_SUCCESS;
}

// The host path (or NT device) an object name stands for.
NTSTATUS ResolveName(HANDLE root, std::string name, bool case_insensitive, std::string* host,
                     std::string* device) {
  if (root != nullptr) {
    std::shared_ptr<FileObject> dir = GetFileObject(root);
    if (!dir) return STATUS_INVALID_HANDLE;
    NTSTATUS status = Below(dir->HostPath(), name, host);
    if (NT_SUCCESS(status) && case_insensitive) *host = MatchPathCase(*host);
    return status;
  }
  if (StartsWithNoCase(name, kShortDosDevices)) name = kDosDevices + name.substr(std::strlen(kShortDosDevices));
  if (StartsWithNoCase(name, kDevice)) {
    *device = name;
    return STATUS_SUCCESS;
  }
  if (!StartsWithNoCase(name, kDosDevices)) {
    return name.empty() || name[0] != '\\' ? STATUS_OBJECT_NAME_INVALID : STATUS_OBJECT_PATH_NOT_FOUND;
  }
  ResolvedPath resolved;
  if (!ResolvePath(name, &resolved)) return NtStatusFromWin32(GetLastError());
  if (resolved.host_path.empty()) {
    *device = resolved.device_target;
    return STATUS_SUCCESS;
  }
  *host = case_insensitive ? MatchPathCase(resolved.host_path) : resolved.host_path;
  return STATUS_SUCCESS;
}

NTSTATUS Complete(PIO_STATUS_BLOCK io, NTSTATUS status, ULONG_PTR information = 0) {
  if (io != nullptr) {
    io->Status = status;
    io->Information = information;
  }
  return status;
}

// FILE_OPEN_BY_FILE_ID: the volume and the 8 id bytes from the name.
NTSTATUS ResolveFileId(HANDLE root, const UNICODE_STRING& name, std::string* volume,
                       std::uint64_t* id) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name.Buffer);
  size_t prefix_bytes = 0;
  if (root != nullptr) {
    std::shared_ptr<FileObject> dir = GetFileObject(root);
    if (!dir) return STATUS_INVALID_HANDLE;
    // Relative names never begin with a backslash, not even an id's bytes.
    if (name.Length >= sizeof(WCHAR) && name.Buffer[0] == '\\') return STATUS_OBJECT_NAME_INVALID;
    *volume = dir->HostPath();
  } else {
    // "\DosDevices\X:" and then the id.
    const size_t units = name.Length / sizeof(WCHAR);
    size_t colon = 0;
    while (colon < units && name.Buffer[colon] != ':') ++colon;
    if (colon == units) return STATUS_OBJECT_NAME_INVALID;
    prefix_bytes = (colon + 1) * sizeof(WCHAR);
    std::string device, volume_name;
    NTSTATUS status = FileNameOf(name.Buffer, colon + 1, &volume_name);
    if (NT_SUCCESS(status)) status = ResolveName(nullptr, volume_name, false, volume, &device);
    if (!NT_SUCCESS(status)) return status;
    if (volume->empty()) return STATUS_NOT_SUPPORTED;
  }
  if (name.Length - prefix_bytes != kFileIdBytes) return STATUS_INVALID_PARAMETER;
  std::memcpy(id, bytes + prefix_bytes, kFileIdBytes);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID, ULONG EaLength) {
  if (FileHandle == nullptr || ObjectAttributes == nullptr || IoStatusBlock == nullptr ||
      ObjectAttributes->ObjectName == nullptr ||
      (ObjectAttributes->Length != sizeof(OBJECT_ATTRIBUTES) &&
       ObjectAttributes->Length != OBJECT_ATTRIBUTES_LENGTH_32)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (EaLength != 0) return STATUS_NOT_SUPPORTED;
  const UNICODE_STRING& name = *ObjectAttributes->ObjectName;
  if (name.Length % sizeof(WCHAR) != 0 || (name.Length != 0 && name.Buffer == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  FileOpenRequest request;
  request.access = DesiredAccess;
  request.share = ShareAccess;
  request.disposition = CreateDisposition;
  request.options = CreateOptions;
  request.attributes = FileAttributes;
  request.security = ObjectAttributes->SecurityDescriptor;
  std::shared_ptr<FileObject> file;
  ULONG_PTR information = FILE_OPENED;
  NTSTATUS status;
  if (CreateOptions & FILE_OPEN_BY_FILE_ID) {
    std::string volume;
    std::uint64_t id = 0;
    status = ResolveFileId(ObjectAttributes->RootDirectory, name, &volume, &id);
    if (!NT_SUCCESS(status)) return Complete(IoStatusBlock, status);
    int fd = -1;
    std::string path;
    status = OpenHostFileById(volume, id, &fd, &path);
    if (!NT_SUCCESS(status)) return Complete(IoStatusBlock, status);
    status = AdmitHostFile(fd, path, request, &file);
  } else {
    std::string host, device, text;
    // A case-insensitive open of an existing file tries the name as written first, and looks
    // for another spelling only when that names nothing: the common open costs no lookup of
    // its own. An open that may create looks first, so that it never makes a second spelling.
    const bool case_insensitive = (ObjectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
    const bool case_after = case_insensitive && !DispositionCreates(CreateDisposition);
    status = FileNameOf(name.Buffer, name.Length / sizeof(WCHAR), &text, &request.trailing_separator);
    if (NT_SUCCESS(status)) {
      status = ResolveName(ObjectAttributes->RootDirectory, text, case_insensitive && !case_after, &host, &device);
    }
    if (!NT_SUCCESS(status)) return Complete(IoStatusBlock, status);
    if (!device.empty()) {
      std::shared_ptr<HandleObject> object = OpenNtDevice(device, DesiredAccess);
      if (!object) return Complete(IoStatusBlock, NtStatusFromWin32(GetLastError()));
      HANDLE handle = HandleTable::Add(std::move(object));
      if (handle == nullptr) return Complete(IoStatusBlock, STATUS_NO_MEMORY);
      *FileHandle = handle;
      return Complete(IoStatusBlock, STATUS_SUCCESS, FILE_OPENED);
    }
    status = OpenHostFile(host, request, &file, &information);
    if (case_after && (status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND)) {
      // Nothing was changed by the open that found nothing.
      const std::string matched = MatchPathCase(host);
      if (matched != host) status = OpenHostFile(matched, request, &file, &information);
    }
  }
  if (!NT_SUCCESS(status)) return Complete(IoStatusBlock, status);
  HANDLE handle = HandleTable::Add(std::move(file));
  if (handle == nullptr) return Complete(IoStatusBlock, STATUS_NO_MEMORY);
  *FileHandle = handle;
  return Complete(IoStatusBlock, STATUS_SUCCESS, information);
}

NTSTATUS NtClose(HANDLE Handle) {
  return HandleTable::Remove(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                              PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
  if (IoStatusBlock == nullptr || FileInformation == nullptr) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<FileObject> file = GetFileObject(FileHandle);
  if (!file) return STATUS_INVALID_HANDLE;
  switch (FileInformationClass) {
    case FileDispositionInformation: {
      if (Length < sizeof(FILE_DISPOSITION_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      const auto* info = static_cast<const FILE_DISPOSITION_INFORMATION*>(FileInformation);
      return Complete(IoStatusBlock, file->SetDeletePending(info->DeleteFile != 0));
    }
    case FileRenameInformation: {
      if (Length < kRenameNameOffset) return STATUS_INFO_LENGTH_MISMATCH;
      const auto* info = static_cast<const FILE_RENAME_INFORMATION*>(FileInformation);
      if (info->FileNameLength % sizeof(WCHAR) != 0 || info->FileNameLength == 0 ||
          info->FileNameLength > Length - kRenameNameOffset) {
        return STATUS_INVALID_PARAMETER;
      }
      std::string name, target, device;
      NTSTATUS status = FileNameOf(info->FileName, info->FileNameLength / sizeof(WCHAR), &name);
      if (!NT_SUCCESS(status)) return Complete(IoStatusBlock, status);
      if (info->RootDirectory == nullptr && name.find('\\') == std::string::npos) {
        // A bare name: a new name in the same directory.
        const std::string path = file->HostPath();
        status = Below(path.substr(0, path.find_last_of('/')), name, &target);
      } else {
        status = ResolveName(info->RootDirectory, name, false, &target, &device);
      }
      if (NT_SUCCESS(status) && !device.empty()) status = STATUS_NOT_SAME_DEVICE;
      if (NT_SUCCESS(status)) status = file->Rename(target, info->ReplaceIfExists != 0);
      return Complete(IoStatusBlock, status);
    }
  }
  return STATUS_INVALID_INFO_CLASS;
}

NTSTATUS NtCancelIoFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock) {
  if (IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
  if (!HandleTable::Get(FileHandle)) return STATUS_INVALID_HANDLE;
  return Complete(IoStatusBlock, STATUS_SUCCESS);
}

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  if (DestinationString == nullptr) return;
  size_t units = 0;
  if (SourceString != nullptr) {
    while (SourceString[units] != 0 && units < 0x7FFE) ++units;
  }
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  DestinationString->Length = static_cast<USHORT>(units * sizeof(WCHAR));
  DestinationString->MaximumLength =
      SourceString == nullptr ? 0 : static_cast<USHORT>((units + 1) * sizeof(WCHAR));
}
