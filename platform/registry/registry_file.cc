#include "platform/registry/registry_file.h"

#include <cstdio>

#include "platform/registry/registry.h"

namespace {

constexpr std::string_view kRegedit4 = "REGEDIT4";
constexpr std::string_view kRegedit5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// Hex lists are wrapped before this column, as regedit does.
constexpr size_t kWrapColumn = 76;

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16LE to UTF-8; false at an odd length or an unpaired surrogate. *lines counts the line
// feeds decoded before a failure, for the message.
bool Utf16LeToUtf8(std::string_view in, std::string* out, int* lines) {
  if (in.size() % 2 != 0) return false;
  auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(in[i]) | (static_cast<unsigned char>(in[i + 1]) << 8));
  };
  for (size_t i = 0; i < in.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= in.size()) return false;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c == '\n') ++*lines;
    AppendUtf8(c, out);
  }
  return true;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits.
bool ParseHex32(std::string_view s, DWORD* out) {
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *out = v;
  return true;
}

// "01,ab, ff" (a trailing comma allowed) to bytes.
bool ParseHexList(std::string_view s, std::string* out) {
  s = TrimRight(TrimLeft(s));
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view item = TrimRight(TrimLeft(s.substr(0, comma)));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
    out->push_back(static_cast<char>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
    if (comma == std::string_view::npos) break;
    s = TrimLeft(s.substr(comma + 1));
  }
  return true;
}

// A quoted string at the start of s, with \\ and \" escapes; *rest is what follows it.
bool ParseQuoted(std::string_view s, std::string* out, std::string_view* rest, std::string* why) {
  if (s.empty() || s[0] != '"') {
    *why = "expected a quoted string";
    return false;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      *rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        *why = "a backslash in a string must be written \\\\";
        return false;
      }
      c = s[++i];
    }
    out->push_back(c);
  }
  *why = "a string has no closing quote";
  return false;
}

class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  // The next line without its line break; false at the end.
  bool Next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    *line = TrimRight(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    ++number_;
    return true;
  }
  int Number() const { return number_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int number_ = 0;
};

bool Fail(int line, const std::string& why, std::string* error) {
  *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The data after "NAME"=, with any continuation lines already joined.
bool ParseData(std::string_view s, bool unicode, RegFileValue* value, std::string* why) {
  if (s == "-") {
    value->remove = true;
    return true;
  }
  if (!s.empty() && s[0] == '"') {
    std::string_view rest;
    if (!ParseQuoted(s, &value->data, &rest, why)) return false;
    if (!TrimLeft(rest).empty()) {
      *why = "unexpected text after a string";
      return false;
    }
    value->type = REG_SZ;
    value->data.push_back('\0');
    return true;
  }
  if (s.substr(0, 6) == "dword:") {
    DWORD v = 0;
    if (!ParseHex32(TrimLeft(s.substr(6)), &v)) {
      *why = "a dword needs 1 to 8 hexadecimal digits";
      return false;
    }
    value->type = REG_DWORD;
    for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return true;
  }
  if (s.substr(0, 3) == "hex") {
    std::string_view rest = s.substr(3);
    value->type = REG_BINARY;
    if (!rest.empty() && rest[0] == '(') {
      size_t close = rest.find(')');
      if (close == std::string_view::npos || !ParseHex32(rest.substr(1, close - 1), &value->type)) {
        *why = "a hex(TYPE) needs a hexadecimal type";
        return false;
      }
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest[0] != ':') {
      *why = "expected ':' after hex";
      return false;
    }
    std::string bytes;
    if (!ParseHexList(rest.substr(1), &bytes)) {
      *why = "hex data must be two-digit hexadecimal bytes separated by commas";
      return false;
    }
    if (unicode && IsStringType(value->type)) {
      int ignored = 0;
      if (!Utf16LeToUtf8(bytes, &value->data, &ignored)) {
        *why = "string data is not valid UTF-16LE";
        return false;
      }
    } else {
      value->data = std::move(bytes);
    }
    return true;
  }
  *why = "unrecognised value data (expected \"text\", dword:, hex: or -)";
  return false;
}

// regedit's form of a value name: @ for the default value, else the quoted name.
std::string QuoteName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool IsPlainString(const std::string& data) {
  if (data.empty() || data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void AppendHexList(std::string_view data, size_t column, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    out->push_back(kDigits[b >> 4]);
    out->push_back(kDigits[b & 0xF]);
    column += 2;
    if (i + 1 < data.size()) {
      out->push_back(',');
      ++column;
      if (column >= kWrapColumn) {
        out->append("\\\n  ");
        column = 2;
      }
    }
  }
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

bool ParseRegFile(std::string_view bytes, std::vector<RegFileKey>* keys, std::string* error) {
  std::string decoded;
  if (bytes.substr(0, 2) == kUtf16LeBom) {
    int lines = 1;
    if (!Utf16LeToUtf8(bytes.substr(2), &decoded, &lines)) return Fail(lines, "not valid UTF-16LE text", error);
    bytes = decoded;
  } else if (bytes.substr(0, 2) == kUtf16BeBom) {
    return Fail(1, "UTF-16 big-endian files are not read; save the file as UTF-16LE or UTF-8", error);
  } else if (bytes.substr(0, 3) == kUtf8Bom) {
    bytes.remove_prefix(3);
  }
  Lines lines(bytes);
  std::string_view line;
  if (!lines.Next(&line) || (line != kRegedit4 && line != kRegedit5)) {
    return Fail(1, "not a registry file (the first line must be REGEDIT4 or " + std::string(kRegedit5) + ")", error);
  }
  const bool unicode = line == kRegedit5;
  std::vector<RegFileKey> parsed;
  while (lines.Next(&line)) {
    const int number = lines.Number();
    line = TrimLeft(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return Fail(number, "a key line must end with ']'", error);
      RegFileKey key;
      key.line = number;
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path[0] == '-') {
        key.remove = true;
        path.remove_prefix(1);
      }
      if (path.empty()) return Fail(number, "a key line names no key", error);
      key.path = std::string(path);
      parsed.push_back(std::move(key));
      continue;
    }
    if (line[0] != '"' && line[0] != '@') return Fail(number, "unrecognised line (expected [KEY] or a value)", error);
    if (parsed.empty()) return Fail(number, "a value comes before any [KEY] line", error);
    if (parsed.back().remove) return Fail(number, "a value under a key that is being deleted", error);
    RegFileValue value;
    value.line = number;
    std::string why;
    std::string_view rest;
    if (line[0] == '@') {
      rest = line.substr(1);
    } else if (!ParseQuoted(line, &value.name, &rest, &why)) {
      return Fail(number, why, error);
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest[0] != '=') return Fail(number, "expected '=' after the value name", error);
    rest = TrimLeft(rest.substr(1));
    std::string joined;
    if (rest.substr(0, 3) == "hex") {
      // A hex list may go on over lines that end in a backslash.
      joined = std::string(rest);
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        std::string_view more;
        if (!lines.Next(&more)) return Fail(number, "the file ends inside a continued hex list", error);
        joined += TrimLeft(more);
      }
      rest = joined;
    }
    if (!ParseData(rest, unicode, &value, &why)) return Fail(number, why, error);
    parsed.back().values.push_back(std::move(value));
  }
  *keys = std::move(parsed);
  return true;
}

bool FormatRegFile(const std::vector<RegFileKey>& keys, std::string* text, std::string* error) {
  std::string out(kRegedit4);
  out += "\n\n";
  for (const RegFileKey& key : keys) {
    if (HasLineBreak(key.path)) {
      *error = "the key name " + key.path + " holds a line break, which a .reg file cannot carry";
      return false;
    }
    out += key.remove ? "[-" : "[";
    out += key.path;
    out += "]\n";
    for (const RegFileValue& value : key.values) {
      if (HasLineBreak(value.name)) {
        *error = "a value name under " + key.path + " holds a line break, which a .reg file cannot carry";
        return false;
      }
      std::string line = value.name.empty() ? "@" : QuoteName(value.name);
      line += '=';
      if (value.remove) {
        line += '-';
      } else if (value.type == REG_SZ && IsPlainString(value.data)) {
        line += QuoteName(std::string_view(value.data).substr(0, value.data.size() - 1));
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(value.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        line += buf;
      } else {
        if (value.type == REG_BINARY) {
          line += "hex:";
        } else {
          char buf[24];
          std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
          line += buf;
        }
        AppendHexList(value.data, line.size(), &line);
      }
      out += line;
      out += '\n';
    }
    out += '\n';
  }
  *text = std::move(out);
  return true;
}
