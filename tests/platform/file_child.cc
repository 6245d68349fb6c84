// Helper for the multi-process tests of share modes, locks and deletes on open files.
//   file_child open PATH ACCESS SHARE         prints the last error of CreateFileA (0: opened)
//   file_child read PATH OFFSET LENGTH        prints the last error of a ReadFile there
//   file_child hold PATH ACCESS SHARE [LOCK-OFFSET LOCK-LENGTH]
//       opens (and locks the range exclusively), prints "ready", and keeps the handle until its
//       standard input ends; prints the error and exits 1 when the open or lock fails
//   file_child walk PATH follow|keep        prints "0 NAME" for the place the walk reached, or
//       "ERRNO REFUSAL" when it failed
//   file_child swap A B                      prints "ready", then swaps the two names with
//       renameat2(RENAME_EXCHANGE) until it is killed or its standard input ends
//   file_child create PATH ACCESS DISPOSITION FLAGS   prints the last error of CreateFileA
//       (sharing everything; 0: opened, and closed again)
//   file_child nt PATH ACCESS DISPOSITION OPTIONS ATTRIBUTES   prints the status of NtCreateFile
//       (sharing everything) in hexadecimal
//   file_child dispose PATH                  prints the status of setting the disposition TRUE
//       on an open for DELETE
//   file_child rename FROM TO REPLACE        prints the status of FileRenameInformation on an
//       open of FROM for DELETE (sharing everything)
//   file_child move FROM TO FLAGS            prints the last error of MoveFileExA
//   file_child attributes PATH ATTRIBUTES    prints the last error of SetFileAttributesA (0: set)
//   file_child maxwrite PATH                 opens PATH with MAXIMUM_ALLOWED and prints the last
//       error of a one-byte write ("open N" when the open fails)
// ACCESS, SHARE, DISPOSITION, FLAGS, OPTIONS and ATTRIBUTES are numbers (0x... allowed); paths
// are host paths (the NT calls reach them as drive Z:).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/file_attributes.h"
#include "platform/files/file_io.h"
#include "platform/files/files.h"
#include "platform/files/host_walk.h"
#include "platform/nt/ntdll.h"
#include "platform/win_error.h"

namespace {

DWORD Number(const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 0)); }

HANDLE Open(const char* path, DWORD access, DWORD share) {
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The NT name of a host path: drive Z: is the host's root.
std::vector<WCHAR> NtName(const char* path) {
  std::vector<WCHAR> name;
  for (const char* p = "\\??\\Z:"; *p != '\0'; ++p) name.push_back(static_cast<WCHAR>(*p));
  for (const char* p = path; *p != '\0'; ++p) name.push_back(static_cast<WCHAR>(*p == '/' ? '\\' : *p));
  name.push_back(0);
  return name;
}

NTSTATUS NtOpen(const char* path, ACCESS_MASK access, ULONG disposition, ULONG options, ULONG attributes,
                HANDLE* handle) {
  std::vector<WCHAR> wide = NtName(path);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, wide.data());
  OBJECT_ATTRIBUTES object{sizeof object, nullptr, &name, 0, nullptr, nullptr};
  IO_STATUS_BLOCK io{};
  return NtCreateFile(handle, access, &object, &io, nullptr, attributes, kShareAll, disposition, options, nullptr, 0);
}

void PrintStatus(NTSTATUS status) { std::printf("0x%08X\n", static_cast<unsigned>(status)); }

// The status of an information class set on an open of PATH for DELETE.
NTSTATUS SetOnDeleteOpen(const char* path, const void* info, ULONG length, FILE_INFORMATION_CLASS kind) {
  HANDLE h = nullptr;
  NTSTATUS status = NtOpen(path, DELETE | SYNCHRONIZE, FILE_OPEN, 0, 0, &h);
  if (!NT_SUCCESS(status)) return status;
  IO_STATUS_BLOCK io{};
  status = NtSetInformationFile(h, &io, const_cast<void*>(info), length, kind);
  NtClose(h);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "create") == 0) {
    HANDLE h = CreateFileA(argv[2], Number(argv[3]), kShareAll, nullptr, Number(argv[4]), Number(argv[5]), nullptr);
    std::printf("%u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
  }
  if (argc == 7 && std::strcmp(argv[1], "nt") == 0) {
    HANDLE h = nullptr;
    const NTSTATUS status = NtOpen(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]), Number(argv[6]), &h);
    PrintStatus(status);
    if (NT_SUCCESS(status)) NtClose(h);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "dispose") == 0) {
    FILE_DISPOSITION_INFORMATION info{TRUE};
    PrintStatus(SetOnDeleteOpen(argv[2], &info, sizeof info, FileDispositionInformation));
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "rename") == 0) {
    std::vector<WCHAR> target = NtName(argv[3]);
    std::vector<unsigned char> record(kRenameNameOffset + target.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
    info->ReplaceIfExists = Number(argv[4]) != 0;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<ULONG>((target.size() - 1) * sizeof(WCHAR));
    std::memcpy(record.data() + kRenameNameOffset, target.data(), info->FileNameLength);
    PrintStatus(SetOnDeleteOpen(argv[2], record.data(), static_cast<ULONG>(record.size()), FileRenameInformation));
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "move") == 0) {
    std::printf("%u\n", MoveFileExA(argv[2], argv[3], Number(argv[4])) ? 0 : GetLastError());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "attributes") == 0) {
    std::printf("%u\n", SetFileAttributesA(argv[2], Number(argv[3])) ? 0 : GetLastError());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "maxwrite") == 0) {
    HANDLE h = CreateFileA(argv[2], MAXIMUM_ALLOWED, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("open %u\n", GetLastError());
      return 0;
    }
    DWORD put = 0;
    std::printf("%u\n", WriteFile(h, "x", 1, &put, nullptr) ? 0 : GetLastError());
    CloseHandle(h);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "open") == 0) {
    HANDLE h = Open(argv[2], Number(argv[3]), Number(argv[4]));
    std::printf("%u\n", h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
    HANDLE h = Open(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("open %u\n", GetLastError());
      return 1;
    }
    std::vector<char> buffer(Number(argv[4]));
    OVERLAPPED at{};
    at.Offset = Number(argv[3]);
    DWORD got = 0;
    BOOL ok = ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &at);
    std::printf("%u\n", ok ? 0 : GetLastError());
    CloseHandle(h);
    return 0;
  }
  if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "hold") == 0) {
    HANDLE h = Open(argv[2], Number(argv[3]), Number(argv[4]));
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("open %u\n", GetLastError());
      return 1;
    }
    if (argc == 7) {
      OVERLAPPED at{};
      at.Offset = Number(argv[5]);
      if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, Number(argv[6]), 0, &at)) {
        std::printf("lock %u\n", GetLastError());
        return 1;
      }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "walk") == 0) {
    HostPlace place;
    const int error =
        WalkHostPath(argv[2], std::strcmp(argv[3], "follow") == 0 ? FinalLink::kFollow : FinalLink::kKeep, &place);
    std::printf("%d %s\n", error, error == 0 ? place.Name().c_str() : HostWalkRefusal().c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "swap") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    char c;
    while (read(STDIN_FILENO, &c, 1) != 0) renameat2(AT_FDCWD, argv[2], AT_FDCWD, argv[3], RENAME_EXCHANGE);
    return 0;
  }
  std::fprintf(stderr, "usage: file_child open|read|hold|walk|swap|create|nt|dispose|rename|move|maxwrite ...\n");
  return 2;
}
