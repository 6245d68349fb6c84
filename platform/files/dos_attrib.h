// The "user.DOSATTRIB" extended attribute: the attribute bits the host has no place for, and a
// creation time the host cannot set.
//
// The value is text: the bits in hexadecimal ("0x22"), optionally followed by ";created=" and
// a FILETIME in decimal, then optionally by ";write=" and, in octal, the write permission bits
// that setting the read-only bit took away (values of earlier versions may name every class;
// this layer keeps and gives back the owner's alone).
//
// Anyone who may write a file may set the attribute, so a value read is outside input: a value
// that does not parse reads as no value (nothing kept; a damaged attribute never fails a read)
// and of the kept write bits only the owner's is ever taken (kKeptWriteBits: never another
// class's write, nor set-id, sticky, read or execute bits), whatever the text says, so that a
// value planted while someone else could write the file never widens who may write it once the
// read-only bit is cleared. Both are told in a debug message naming the file.
// Errors are errno values; ENOTSUP (EOPNOTSUPP) when the volume keeps no user extended
// attributes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

inline constexpr char kDosAttribName[] = "user.DOSATTRIB";
// The only permission bit a value may give back: the owner's write.
inline constexpr std::uint32_t kKeptWriteBits = 0200;

struct DosAttrib {
  DWORD bits = 0;
  bool has_creation = false;
  std::uint64_t creation = 0;  // FILETIME, when has_creation
  std::uint32_t write_bits = 0;  // host write permission bits (within kKeptWriteBits), 0 for none kept
  bool Empty() const { return bits == 0 && !has_creation && write_bits == 0; }
};

// Parses a value; false for text that is not one. The write bits are kept as written (up to
// 07777); ReadDosAttrib is what masks them.
bool ParseDosAttrib(const std::string& text, DosAttrib* out);
std::string FormatDosAttrib(const DosAttrib& value);

// Reads the attribute of a host path; a missing attribute (or a volume without any) is an
// empty value and success. Returns 0 or an errno value (ENOENT, EACCES, ...).
int ReadDosAttrib(const std::string& host_path, DosAttrib* out);

// Writes the value, or removes the attribute when the value is empty. Returns 0 or an errno
// value; removing an attribute that is not there (or from a volume without any) succeeds. The
// owner of a file without write permission may write it too (the permission is lifted for the
// change), as NT lets whoever may write attributes set times and bits of a read-only file.
int WriteDosAttrib(const std::string& host_path, const DosAttrib& value);
