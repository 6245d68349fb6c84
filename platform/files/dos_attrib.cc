#include "platform/files/dos_attrib.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kCreatedField[] = ";created=";
constexpr size_t kMaxValue = 128;

bool NoXattrSupport(int error) { return error == ENOTSUP || error == ENOSYS; }

}  // namespace

bool ParseDosAttrib(const std::string& text, DosAttrib* out) {
  DosAttrib value;
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long bits = std::strtoull(text.c_str() + 2, &end, 16);
  if (errno != 0 || end == text.c_str() + 2 || bits > 0xFFFFFFFFull) return false;
  value.bits = static_cast<DWORD>(bits);
  std::string rest(end);
  if (!rest.empty()) {
    const std::string field(kCreatedField);
    if (rest.compare(0, field.size(), field) != 0 || rest.size() == field.size()) return false;
    const char* digits = rest.c_str() + field.size();
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    value.creation = std::strtoull(digits, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value.has_creation = true;
  }
  *out = value;
  return true;
}

std::string FormatDosAttrib(const DosAttrib& value) {
  char text[kMaxValue];
  if (value.has_creation) {
    std::snprintf(text, sizeof text, "0x%X%s%llu", static_cast<unsigned>(value.bits), kCreatedField,
                  static_cast<unsigned long long>(value.creation));
  } else {
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value.bits));
  }
  return text;
}

int ReadDosAttrib(const std::string& host_path, DosAttrib* out) {
  *out = DosAttrib();
  char text[kMaxValue];
  const ssize_t n = getxattr(host_path.c_str(), kDosAttribName, text, sizeof text - 1);
  if (n < 0) {
    const int error = errno;
    if (error == ENODATA || NoXattrSupport(error) || error == ERANGE) return 0;
    return error;
  }
  text[n] = '\0';
  ParseDosAttrib(std::string(text, static_cast<size_t>(n)), out);
  return 0;
}

int WriteDosAttrib(const std::string& host_path, const DosAttrib& value) {
  if (value.Empty()) {
    if (removexattr(host_path.c_str(), kDosAttribName) == 0) return 0;
    const int error = errno;
    return error == ENODATA || NoXattrSupport(error) ? 0 : error;
  }
  const std::string text = FormatDosAttrib(value);
  if (setxattr(host_path.c_str(), kDosAttribName, text.data(), text.size(), 0) == 0) return 0;
  return errno == ENOSYS ? ENOTSUP : errno;
}
