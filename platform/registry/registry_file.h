// The .reg text format of registry exports, read and written as data.
//
// FormatRegFile writes "REGEDIT4": a REG_SZ of printable ASCII ending in its one NUL is written
// as "text", a 4-byte REG_DWORD as dword:xxxxxxxx, REG_BINARY as hex:..., and every other value
// (any type, any bytes, strings with bytes outside printable ASCII included) as hex(N):..., so
// that every value reads back with exactly its bytes. Names are written as their bytes.
//
// ParseRegFile reads "REGEDIT4" and "Windows Registry Editor Version 5.00", in UTF-8 (with or
// without BOM) or UTF-16LE with BOM, with CRLF or LF lines, "\" continuations of hex lists,
// ";" comments, [-KEY] key deletions and "NAME"=- value deletions. In a version 5 file, string
// data given in hex (hex(1), hex(2), hex(7)) is UTF-16LE and becomes UTF-8 bytes, as the
// registry's byte-string calls would see it. A malformed file gives false and an error of the
// form "line N: what is wrong"; nothing is returned in part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

struct RegFileValue {
  std::string name;  // empty: the key's default value (@)
  bool remove = false;
  DWORD type = 0;
  std::string data;
  int line = 0;
};

struct RegFileKey {
  std::string path;  // as written between the brackets, e.g. HKEY_LOCAL_MACHINE\SOFTWARE\x
  bool remove = false;
  std::vector<RegFileValue> values;
  int line = 0;
};

bool ParseRegFile(std::string_view bytes, std::vector<RegFileKey>* keys, std::string* error);

// The REGEDIT4 text of keys, in the given order. False (with *error naming the key or value)
// when a name holds a line break, which the format cannot carry.
bool FormatRegFile(const std::vector<RegFileKey>& keys, std::string* text, std::string* error);
