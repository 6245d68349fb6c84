#include "platform/files/descriptor_calls.h"
#include "platform/files/dos_attrib.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_hook.h"
#include "platform/files/host_walk.h"

namespace {

constexpr char kCreatedField[] = ";created=";
constexpr char kWriteField[] = ";write=";
constexpr unsigned long long kPermissionBits = 07777;

// Reads "<field><digits>" in `base` at the front of *rest and moves past it; false when *rest
// does not start with the field or the number is bad. Absent field: true, *present false.
bool Field(const char* field, int base, const char** rest, bool* present, unsigned long long* number) {
  const std::string name(field);
  *present = false;
  if (std::string(*rest).compare(0, name.size(), name) != 0) return true;
  const char* digits = *rest + name.size();
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  *number = std::strtoull(digits, &end, base);
  if (errno != 0) return false;
  *rest = end;
  *present = true;
  return true;
}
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
  const char* rest = end;
  bool present = false;
  unsigned long long number = 0;
  if (!Field(kCreatedField, 10, &rest, &present, &number)) return false;
  value.has_creation = present;
  if (present) value.creation = number;
  if (!Field(kWriteField, 8, &rest, &present, &number) || (present && number > kPermissionBits)) return false;
  if (present) value.write_bits = static_cast<std::uint32_t>(number);
  if (*rest != '\0') return false;
  *out = value;
  return true;
}

std::string FormatDosAttrib(const DosAttrib& value) {
  char text[kMaxValue];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value.bits));
  std::string out = text;
  if (value.has_creation) out += kCreatedField + std::to_string(value.creation);
  if (value.write_bits != 0) {
    std::snprintf(text, sizeof text, "%s%o", kWriteField, static_cast<unsigned>(value.write_bits));
    out += text;
  }
  return out;
}

int ReadDosAttrib(const std::string& host_path, DosAttrib* out) {
  PinnedHostFile pinned;
  std::string path;
  *out = DosAttrib();
  if (const int pin_error = PinHostPath(host_path, false, &pinned, &path); pin_error != 0) return pin_error;
  char text[kMaxValue];
  const ssize_t n = DescriptorGetXattr(path, kDosAttribName, text, sizeof text - 1);
  if (n < 0) {
    const int error = errno;
    if (error == ENODATA || NoXattrSupport(error) || error == ERANGE) return 0;
    return error;
  }
  text[n] = '\0';
  const std::string value(text, static_cast<size_t>(n));
  if (!ParseDosAttrib(value, out)) {
    if (PlatformDebugOn()) {
      PlatformDebug("ignoring " + std::string(kDosAttribName) + " of " + host_path + ": \"" + value +
                    "\" is not a value this layer reads");
    }
    return 0;
  }
  if ((out->write_bits & ~kKeptWriteBits) != 0) {
    // Possibly written by someone else who could write the file: only the owner's write goes back.
    if (PlatformDebugOn()) {
      char bits[16];
      std::snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(out->write_bits));
      PlatformDebug("ignoring the permission bits other than the owner's write in " + std::string(kDosAttribName) + " of " +
                    host_path + " (write=" + bits + ")");
    }
    out->write_bits &= kKeptWriteBits;
  }
  return 0;
}

namespace {

// One change of the attribute: 0 or an errno value.
int Change(const std::string& host_path, const DosAttrib& value, const std::string& text) {
  const int r = value.Empty() ? DescriptorRemoveXattr(host_path, kDosAttribName)
                              : DescriptorSetXattr(host_path, kDosAttribName, text.data(), text.size(), 0);
  return r == 0 ? 0 : errno;
}

}  // namespace

int WriteDosAttrib(const std::string& host_path, const DosAttrib& value) {
  PinnedHostFile pinned;
  std::string path;
  if (const int pin_error = PinHostPath(host_path, true, &pinned, &path); pin_error != 0) return pin_error;
  const std::string text = value.Empty() ? std::string() : FormatDosAttrib(value);
  int error = Change(path, value, text);
  // The host asks for write permission to change a user attribute, NT only for the right to
  // write attributes: the owner of a read-only file lifts it for the change.
  struct stat st;
  if (error == EACCES && DescriptorStat(path, &st) == 0 && st.st_uid == geteuid() &&
      DescriptorChmod(path, (st.st_mode & 07777) | S_IWUSR) == 0) {
    error = Change(path, value, text);
    DescriptorChmod(path, st.st_mode & 07777);
  }
  if (value.Empty() && (error == ENODATA || NoXattrSupport(error))) return 0;
  return error == ENOSYS ? ENOTSUP : error;
}
