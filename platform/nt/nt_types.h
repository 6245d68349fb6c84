// The records of the NT native file calls: counted UTF-16 strings, object attributes, I/O
// status blocks and the information classes the layer answers. Plain data; sizes and members as
// the NT API has them (on this 64-bit host, so OBJECT_ATTRIBUTES is 48 bytes; the calls also
// accept the 24 that 32-bit callers give).
#pragma once

#include <cstddef>

#include "platform/nt/ntstatus.h"
#include "platform/win_types.h"

typedef UCHAR BOOLEAN;

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes of the buffer
  PWSTR Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
typedef OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;

constexpr ULONG OBJECT_ATTRIBUTES_LENGTH_32 = 24;

// Attribute flags of an object name.
constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
typedef IO_STATUS_BLOCK* PIO_STATUS_BLOCK;

enum FILE_INFORMATION_CLASS {
  FileRenameInformation = 10,
  FileDispositionInformation = 13,
};

struct FILE_DISPOSITION_INFORMATION {
  BOOLEAN DeleteFile;
};

// A variable-length record: FileNameLength bytes of name follow from FileName.
struct FILE_RENAME_INFORMATION {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

constexpr size_t kRenameNameOffset = offsetof(FILE_RENAME_INFORMATION, FileName);
