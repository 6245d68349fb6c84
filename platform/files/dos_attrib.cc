#include "platform/files/dos_attrib.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

namespace {

// One change of the attribute: 0 or an errno value.
int Change(const std::string& host_path, const DosAttrib& value, const std::string& text) {
  const int r = value.Empty() ? removexattr(host_path.c_str(), kDosAttribName)
                              : setxattr(host_path.c_str(), kDosAttribName, text.data(), text.size(), 0);
  return r == 0 ? 0 : errno;
}

}  // namespace

int WriteDosAttrib(const std::string& host_path, const DosAttrib& value) {
  const std::string text = value.Empty() ? std::string() : FormatDosAttrib(value);
  int error = Change(host_path, value, text);
  // The host asks for write permission to change a user attribute, NT only for the right to
  // write attributes: the owner of a read-only file lifts it for the change.
  struct stat st;
  if (error == EACCES && stat(host_path.c_str(), &st) == 0 && st.st_uid == geteuid() &&
      chmod(host_path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
    error = Change(host_path, value, text);
    chmod(host_path.c_str(), st.st_mode & 07777);
  }
  if (value.Empty() && (error == ENODATA || NoXattrSupport(error))) return 0;
  return error == ENOSYS ? ENOTSUP : error;
}
