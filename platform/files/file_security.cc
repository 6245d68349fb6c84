#include "platform/files/descriptor_calls.h"
#include "platform/files/file_security.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/file_attributes.h"
#include "platform/files/host_walk.h"
#include "platform/files/nt_descriptor.h"
#include "platform/files/nt_mapping.h"
#include "platform/files/nt_stored_descriptor.h"
#include "platform/win_error.h"

namespace {

constexpr SECURITY_INFORMATION kKnownParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                             DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION kKeptParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr std::uint16_t kAllPerms = ACL_READ | ACL_WRITE | ACL_EXECUTE;
constexpr std::uint32_t kModeBits = 07777;
constexpr DWORD kMaxEntries = 0xFFFF;

bool KnownTag(std::uint16_t tag) {
  switch (tag) {
    case ACL_USER_OBJ:
    case ACL_USER:
    case ACL_GROUP_OBJ:
    case ACL_GROUP:
    case ACL_MASK:
    case ACL_OTHER:
      return true;
    default:
      return false;
  }
}

bool HasQualifier(std::uint16_t tag) { return tag == ACL_USER || tag == ACL_GROUP; }

void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool NoAclSupport(int error) { return error == ENOTSUP || error == ENOSYS; }

// Owns an acl_t.
class Acl {
 public:
  explicit Acl(acl_t acl = nullptr) : acl_(acl) {}
  ~Acl() {
    if (acl_ != nullptr) acl_free(acl_);
  }
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  acl_t get() const { return acl_; }
  acl_t* address() { return &acl_; }

 private:
  acl_t acl_;
};

void SortEntries(std::vector<FileSecurity::Entry>* entries) {
  std::sort(entries->begin(), entries->end(), [](const FileSecurity::Entry& a, const FileSecurity::Entry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.qualifier < b.qualifier;
  });
}

// The entries of an ACL; false with errno set when it cannot be walked.
bool EntriesOf(acl_t acl, std::vector<FileSecurity::Entry>* out) {
  out->clear();
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    const int got = acl_get_entry(acl, which, &entry);
    if (got < 0) return false;
    if (got == 0) break;
    FileSecurity::Entry e;
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) return false;
    e.tag = static_cast<std::uint16_t>(tag);
    if (acl_get_perm(perms, ACL_READ) == 1) e.perm |= ACL_READ;
    if (acl_get_perm(perms, ACL_WRITE) == 1) e.perm |= ACL_WRITE;
    if (acl_get_perm(perms, ACL_EXECUTE) == 1) e.perm |= ACL_EXECUTE;
    if (HasQualifier(e.tag)) {
      void* q = acl_get_qualifier(entry);
      if (q == nullptr) return false;
      e.qualifier = *static_cast<std::uint32_t*>(q);
      acl_free(q);
    }
    out->push_back(e);
  }
  SortEntries(out);
  return true;
}

// An ACL of the entries; null with errno set on failure.
acl_t AclOf(const std::vector<FileSecurity::Entry>& entries) {
  Acl acl(acl_init(static_cast<int>(entries.size())));
  if (acl.get() == nullptr) return nullptr;
  for (const FileSecurity::Entry& e : entries) {
    acl_entry_t entry;
    acl_permset_t perms;
    if (acl_create_entry(acl.address(), &entry) != 0 ||
        acl_set_tag_type(entry, static_cast<acl_tag_t>(e.tag)) != 0 ||
        acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0) {
      return nullptr;
    }
    if ((e.perm & ACL_READ) && acl_add_perm(perms, ACL_READ) != 0) return nullptr;
    if ((e.perm & ACL_WRITE) && acl_add_perm(perms, ACL_WRITE) != 0) return nullptr;
    if ((e.perm & ACL_EXECUTE) && acl_add_perm(perms, ACL_EXECUTE) != 0) return nullptr;
    if (acl_set_permset(entry, perms) != 0) return nullptr;
    if (HasQualifier(e.tag)) {
      const id_t id = e.qualifier;
      if (acl_set_qualifier(entry, &id) != 0) return nullptr;
    }
  }
  if (acl_valid(acl.get()) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  acl_t result = acl.get();
  *acl.address() = nullptr;
  return result;
}

// The access ACL by the descriptor when the path is one of this process's own that can be
// asked (not a path descriptor), else by the path.
acl_t GetAccessAcl(const std::string& path) {
  if (const int fd = OwnDescriptorOf(path); fd >= 0) {
    if (acl_t acl = acl_get_fd(fd); acl != nullptr || errno != EBADF) return acl;
  }
  return acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
}

int SetAccessAcl(const std::string& path, acl_t acl) {
  if (const int fd = OwnDescriptorOf(path); fd >= 0) {
    if (const int r = acl_set_fd(fd, acl); r == 0 || errno != EBADF) return r;
  }
  return acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
}

// The extended access ACL of a file (empty when the mode says it all) and its default ACL.
bool ReadAcls(const std::string& path, bool directory, FileSecurity* out) {
  out->access.clear();
  out->defaults.clear();
  Acl access(GetAccessAcl(path));
  if (access.get() == nullptr) return NoAclSupport(errno);
  if (acl_equiv_mode(access.get(), nullptr) != 0 && !EntriesOf(access.get(), &out->access)) return false;
  if (directory) {
    Acl defaults(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
    if (defaults.get() == nullptr) return NoAclSupport(errno);
    if (!EntriesOf(defaults.get(), &out->defaults)) return false;
  }
  return true;
}

DWORD ErrorOfChange(int error, DWORD refused) {
  if (error == EPERM || error == EACCES) return refused;
  if (NoAclSupport(error)) return ERROR_NOT_SUPPORTED;
  return Win32ErrorFromErrno(error);
}

}  // namespace

std::string EncodeFileSecurity(const FileSecurity& s) {
  std::string out;
  out.reserve(kFileSecurityHeaderSize + kFileSecurityEntrySize * (s.access.size() + s.defaults.size()));
  out.push_back(static_cast<char>(SECURITY_DESCRIPTOR_REVISION));
  out.push_back(0);
  SECURITY_DESCRIPTOR_CONTROL control = SE_SELF_RELATIVE;
  if (s.parts & DACL_SECURITY_INFORMATION) control |= SE_DACL_PRESENT;
  Put16(out, control);
  Put32(out, kFileSecurityMagic);
  Put32(out, s.parts);
  Put32(out, s.owner);
  Put32(out, s.group);
  Put32(out, s.mode);
  Put16(out, static_cast<std::uint16_t>(s.access.size()));
  Put16(out, static_cast<std::uint16_t>(s.defaults.size()));
  for (const auto* list : {&s.access, &s.defaults}) {
    for (const FileSecurity::Entry& e : *list) {
      Put16(out, e.tag);
      Put16(out, e.perm);
      Put32(out, e.qualifier);
    }
  }
  return out;
}

DWORD FileSecurityLength(const void* bytes, DWORD available) {
  if (bytes == nullptr || available < kFileSecurityHeaderSize) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (Get32(p + 4) != kFileSecurityMagic) return 0;
  const DWORD length = kFileSecurityHeaderSize + kFileSecurityEntrySize * (Get16(p + 24) + Get16(p + 26));
  return length <= available ? length : 0;
}

bool DecodeFileSecurity(const void* bytes, DWORD size, FileSecurity* out) {
  const DWORD length = FileSecurityLength(bytes, size);
  if (length == 0 || length != size) return false;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (p[0] != SECURITY_DESCRIPTOR_REVISION || p[1] != 0) return false;
  FileSecurity s;
  s.parts = Get32(p + 8);
  s.owner = Get32(p + 12);
  s.group = Get32(p + 16);
  s.mode = Get32(p + 20);
  const SECURITY_DESCRIPTOR_CONTROL control = Get16(p + 2);
  const SECURITY_DESCRIPTOR_CONTROL wanted =
      SE_SELF_RELATIVE | ((s.parts & DACL_SECURITY_INFORMATION) ? SE_DACL_PRESENT : 0);
  if ((s.parts & ~kKnownParts) != 0 || (s.mode & ~kModeBits) != 0 || control != wanted) return false;
  const unsigned n = Get16(p + 24);
  const unsigned m = Get16(p + 26);
  if ((n != 0 || m != 0) && !(s.parts & DACL_SECURITY_INFORMATION)) return false;
  const unsigned char* e = p + kFileSecurityHeaderSize;
  for (unsigned i = 0; i < n + m; ++i, e += kFileSecurityEntrySize) {
    FileSecurity::Entry entry{Get16(e), Get16(e + 2), Get32(e + 4)};
    if (!KnownTag(entry.tag) || (entry.perm & ~kAllPerms) != 0) return false;
    if (!HasQualifier(entry.tag) && entry.qualifier != kNoQualifier) return false;
    (i < n ? s.access : s.defaults).push_back(entry);
  }
  *out = std::move(s);
  return true;
}

bool ReadHostSecurity(const std::string& host_path, SECURITY_INFORMATION info, FileSecurity* out,
                      bool* directory) {
  PinnedHostFile pinned;
  std::string path;
  if (const int pin_error = PinHostPath(host_path, false, &pinned, &path); pin_error != 0) {
    SetLastError(Win32ErrorFromErrno(pin_error));
    return false;
  }
  if ((info & ~kKnownParts) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  struct stat st;
  if (DescriptorStat(path, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (directory != nullptr) *directory = S_ISDIR(st.st_mode);
  FileSecurity s;
  s.parts = info & kKeptParts;
  if (info & OWNER_SECURITY_INFORMATION) s.owner = st.st_uid;
  if (info & GROUP_SECURITY_INFORMATION) s.group = st.st_gid;
  if (info & DACL_SECURITY_INFORMATION) {
    s.mode = st.st_mode & kModeBits;
    if (!ReadAcls(path, S_ISDIR(st.st_mode), &s)) {
      SetLastErrorFromErrno();
      return false;
    }
    if (s.access.size() > kMaxEntries || s.defaults.size() > kMaxEntries) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
  }
  *out = std::move(s);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ApplyHostSecurity(const std::string& host_path, SECURITY_INFORMATION info, const FileSecurity& s) {
  PinnedHostFile pinned;
  std::string pinned_path;
  if (const int pin_error = PinHostPath(host_path, true, &pinned, &pinned_path); pin_error != 0) {
    SetLastError(Win32ErrorFromErrno(pin_error));
    return false;
  }
  const SECURITY_INFORMATION parts = info & s.parts & kKeptParts;
  struct stat st;
  if (DescriptorStat(pinned_path, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  DWORD first_error = ERROR_SUCCESS;
  auto refuse = [&](DWORD error) {
    if (first_error == ERROR_SUCCESS) first_error = error;
  };
  const char* path = pinned_path.c_str();
  bool owner_changed = false;
  if ((parts & OWNER_SECURITY_INFORMATION) && s.owner != st.st_uid) {
    if (DescriptorChown(pinned_path, s.owner, static_cast<gid_t>(-1)) != 0) {
      refuse(ErrorOfChange(errno, ERROR_PRIVILEGE_NOT_HELD));
    } else {
      owner_changed = true;
    }
  }
  if ((parts & GROUP_SECURITY_INFORMATION) && s.group != st.st_gid) {
    if (DescriptorChown(pinned_path, static_cast<uid_t>(-1), s.group) != 0) {
      refuse(ErrorOfChange(errno, ERROR_ACCESS_DENIED));
    } else {
      owner_changed = true;
    }
  }
  if (parts & DACL_SECURITY_INFORMATION) {
    // A change of owner or group may have cleared the set-id bits: compare afresh.
    if (owner_changed && DescriptorStat(pinned_path, &st) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    FileSecurity current;
    const bool directory = S_ISDIR(st.st_mode);
    const bool have_current = ReadAcls(pinned_path, directory, &current);
    if (!s.access.empty() || (have_current && !current.access.empty())) {
      // The access ACL sets the group bits from its mask; the mode below keeps them so.
      Acl acl(s.access.empty() ? acl_from_mode(s.mode) : AclOf(s.access));
      if (acl.get() == nullptr) {
        refuse(ERROR_INVALID_SECURITY_DESCR);
      } else if (!have_current || current.access != s.access) {
        if (SetAccessAcl(pinned_path, acl.get()) != 0) refuse(ErrorOfChange(errno, ERROR_ACCESS_DENIED));
      }
    }
    if (DescriptorStat(pinned_path, &st) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if ((st.st_mode & kModeBits) != s.mode && DescriptorChmod(pinned_path, s.mode) != 0) {
      refuse(ErrorOfChange(errno, ERROR_ACCESS_DENIED));
    }
    if (directory && (!have_current || current.defaults != s.defaults)) {
      if (s.defaults.empty()) {
        if (acl_delete_def_file(path) != 0) refuse(ErrorOfChange(errno, ERROR_ACCESS_DENIED));
      } else {
        Acl acl(AclOf(s.defaults));
        if (acl.get() == nullptr) {
          refuse(ERROR_INVALID_SECURITY_DESCR);
        } else if (acl_set_file(path, ACL_TYPE_DEFAULT, acl.get()) != 0) {
          refuse(ErrorOfChange(errno, ERROR_ACCESS_DENIED));
        }
      }
    }
  }
  SetLastError(first_error);
  return first_error == ERROR_SUCCESS;
}

namespace {

thread_local std::string tls_security_detail;

// The parts `info` names of a descriptor, with the control bits that go with them.
NtDescriptor PartsOf(const NtDescriptor& d, SECURITY_INFORMATION info) {
  NtDescriptor out;
  out.sbz1 = d.sbz1;
  out.control = SE_SELF_RELATIVE | (d.control & ~(kDaclControl | kSaclControl | SE_OWNER_DEFAULTED | SE_GROUP_DEFAULTED));
  if (info & OWNER_SECURITY_INFORMATION) {
    out.owner = d.owner;
    out.control |= d.control & SE_OWNER_DEFAULTED;
  }
  if (info & GROUP_SECURITY_INFORMATION) {
    out.group = d.group;
    out.control |= d.control & SE_GROUP_DEFAULTED;
  }
  if (info & DACL_SECURITY_INFORMATION) {
    out.dacl = d.dacl;
    out.control |= d.control & kDaclControl;
  }
  if (info & SACL_SECURITY_INFORMATION) {
    out.sacl = d.sacl;
    out.control |= d.control & kSaclControl;
  }
  return out;
}

// The whole descriptor a file has now: the one kept for it while it still matches, else the
// one its host metadata gives.
NtDescriptor CurrentDescriptor(const std::string& host_path, const FileSecurity& host, bool directory,
                               bool* kept = nullptr) {
  NtDescriptor d;
  if (ReadStoredDescriptor(host_path, host, &d, kept)) return d;
  return DescriptorOfHost(host, directory, kKeptParts);
}

// Keeps what a root process applied, when the host metadata alone would not give it back.
void KeepApplied(const std::string& host_path, const NtDescriptor& before, bool kept_before,
                 const NtDescriptor& applied, SECURITY_INFORMATION info) {
  NtDescriptor merged = before;
  if ((info & OWNER_SECURITY_INFORMATION) && applied.owner) {
    merged.owner = applied.owner;
    merged.control = (merged.control & ~SE_OWNER_DEFAULTED) | (applied.control & SE_OWNER_DEFAULTED);
  }
  if ((info & GROUP_SECURITY_INFORMATION) && applied.group) {
    merged.group = applied.group;
    merged.control = (merged.control & ~SE_GROUP_DEFAULTED) | (applied.control & SE_GROUP_DEFAULTED);
  }
  if ((info & DACL_SECURITY_INFORMATION) && (applied.control & SE_DACL_PRESENT)) {
    merged.dacl = applied.dacl;
    merged.control = (merged.control & ~kDaclControl) | (applied.control & kDaclControl);
  }
  if (info & SACL_SECURITY_INFORMATION) {
    merged.sacl = applied.sacl;
    merged.control = (merged.control & ~kSaclControl) | (applied.control & kSaclControl);
  }
  merged.control |= SE_SELF_RELATIVE;
  FileSecurity after;
  bool directory = false;
  if (!ReadHostSecurity(host_path, kKeptParts, &after, &directory)) return;
  if (merged == DescriptorOfHost(after, directory, kKeptParts)) {
    if (kept_before) KeepStoredDescriptor(host_path, std::string(), nullptr);
    return;
  }
  KeepStoredDescriptor(host_path, HostSecurityHash(after), &merged);
}

bool ApplyNtDescriptor(const std::string& name, SECURITY_INFORMATION info, const NtDescriptor& d) {
  // One file for every step below, the kept copy's included, whatever the name names meanwhile.
  PinnedHostFile pinned;
  std::string host_path;
  if (const int pin_error = PinHostPath(name, true, &pinned, &host_path); pin_error != 0) {
    SetLastError(Win32ErrorFromErrno(pin_error));
    return false;
  }
  FileSecurity current;
  bool directory = false;
  if (!ReadHostSecurity(host_path, kKeptParts, &current, &directory)) return false;
  FileSecurity target;
  const DWORD status = HostOfDescriptor(d, directory, info, current, &target, &tls_security_detail);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return false;
  }
  const bool keeps = KeepsStoredDescriptors();
  bool kept_before = false;
  const NtDescriptor before = keeps ? CurrentDescriptor(host_path, current, directory, &kept_before) : NtDescriptor();
  if (!ApplyHostSecurity(host_path, target.parts, target)) return false;
  if (keeps) KeepApplied(host_path, before, kept_before, d, info);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool OldLayout(const void* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  return Get32(p + 4) == kFileSecurityMagic;
}

}  // namespace

std::string LastSecurityErrorDetail() { return tls_security_detail; }

DWORD SecurityDescriptorLength(const void* bytes, DWORD available) {
  if (bytes == nullptr || available < kDescriptorHeaderSize) return 0;
  if (OldLayout(bytes)) return FileSecurityLength(bytes, available);
  NtDescriptor d;
  DWORD length = 0;
  return DecodeNtDescriptor(bytes, available, &d, &length) ? length : 0;
}

bool ReadHostDescriptor(const std::string& name, SECURITY_INFORMATION info, std::string* bytes) {
  if ((info & ~kKnownParts) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PinnedHostFile pinned;
  std::string host_path;
  if (const int pin_error = PinHostPath(name, false, &pinned, &host_path); pin_error != 0) {
    SetLastError(Win32ErrorFromErrno(pin_error));
    return false;
  }
  FileSecurity host;
  bool directory = false;
  if (!ReadHostSecurity(host_path, kKeptParts, &host, &directory)) return false;
  *bytes = EncodeNtDescriptor(PartsOf(CurrentDescriptor(host_path, host, directory), info));
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ApplyHostDescriptor(const std::string& host_path, SECURITY_INFORMATION info, const void* descriptor) {
  tls_security_detail.clear();
  if ((info & ~kKnownParts) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  if (OldLayout(descriptor)) {
    FileSecurity security;
    const DWORD length = FileSecurityLength(descriptor, kFileSecurityHeaderSize + kFileSecurityEntrySize * 2 * kMaxEntries);
    if (length == 0 || !DecodeFileSecurity(descriptor, length, &security)) {
      SetLastError(ERROR_INVALID_SECURITY_DESCR);
      return false;
    }
    return ApplyHostSecurity(host_path, info, security);
  }
  NtDescriptor d;
  const DWORD span = NtDescriptorSpan(descriptor);
  if (span == 0 || !DecodeNtDescriptor(descriptor, span, &d)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return ApplyNtDescriptor(host_path, info, d);
}

BOOL GetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                             LPDWORD lpnLengthNeeded) {
  if (lpnLengthNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!HostPathOfHandle(Handle, &host)) return FALSE;
  std::string bytes;
  if (!ReadHostDescriptor(host, RequestedInformation, &bytes)) return FALSE;
  *lpnLengthNeeded = static_cast<DWORD>(bytes.size());
  if (pSecurityDescriptor == nullptr || nLength < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pSecurityDescriptor, bytes.data(), bytes.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR SecurityDescriptor) {
  if ((SecurityInformation & ~kKnownParts) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!HostPathOfHandle(Handle, &host)) return FALSE;
  return ApplyHostDescriptor(host, SecurityInformation, SecurityDescriptor) ? TRUE : FALSE;
}
