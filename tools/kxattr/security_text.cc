#include "tools/kxattr/security_text.h"

#include <iostream>

#include "fs/framed_resource.h"
#include "platform/files/file_flags.h"
#include "platform/files/file_io.h"
#include "platform/files/file_security.h"
#include "platform/files/nt_descriptor.h"
#include "platform/files/nt_identity.h"
#include "platform/files/nt_mapping.h"
#include "platform/files/nt_sddl.h"
#include "platform/win_error.h"
#include "tools/kxattr/error_text.h"

namespace {

// What a record's descriptor says, in the terms both of NT and of this host.
struct Reading {
  bool readable = false;
  std::string sddl;
  bool mapped = false;  // host holds what applying it to a file gives
  FileSecurity host;
  std::string unmapped;  // the SID that keeps it from mapping
};

Reading Read(const CBuffer* descriptor, bool directory) {
  Reading r;
  const DWORD size = static_cast<DWORD>(descriptor->Size());
  FileSecurity old;
  if (DecodeFileSecurity(descriptor->Data(), size, &old)) {
    r.readable = r.mapped = true;
    r.host = old;
    r.sddl = FormatSddl(DescriptorOfHost(old, directory, old.parts));
    return r;
  }
  NtDescriptor d;
  DWORD length = 0;
  if (!DecodeNtDescriptor(descriptor->Data(), size, &d, &length)) return r;
  r.readable = true;
  r.sddl = FormatSddl(d);
  FileSecurity blank;
  blank.parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  r.mapped = HostOfDescriptor(d, directory, blank.parts, blank, &r.host, &r.unmapped) == ERROR_SUCCESS;
  return r;
}

// The SIDs of the parts a descriptor holds, for SetKernelObjectSecurity's information bits.
SECURITY_INFORMATION PartsOf(const NtDescriptor& d) {
  SECURITY_INFORMATION parts = 0;
  if (d.owner) parts |= OWNER_SECURITY_INFORMATION;
  if (d.group) parts |= GROUP_SECURITY_INFORMATION;
  if (d.control & SE_DACL_PRESENT) parts |= DACL_SECURITY_INFORMATION;
  if (d.control & SE_SACL_PRESENT) parts |= SACL_SECURITY_INFORMATION;
  return parts;
}

std::string ApplyErrorText(DWORD error) {
  if (error == ERROR_NONE_MAPPED) return UnmappedSidText();
  if (error == ERROR_CANT_RESOLVE_FILENAME) return kLinkNotChangedText;
  return ErrorText(error);
}

}  // namespace

std::string UnmappedSidText() {
  const std::string sid = LastSecurityErrorDetail();
  if (sid.empty()) return "";
  return "the security descriptor names " + sid +
         ", which maps to no Unix user or group (see IDENTITIES in kxattr(1)); nothing of it was applied";
}

bool HostSecurityOf(const CBuffer* descriptor, bool directory, FileSecurity* out) {
  if (descriptor == nullptr) return false;
  const Reading r = Read(descriptor, directory);
  if (!r.readable || !r.mapped) return false;
  *out = r.host;
  return true;
}

std::string SddlOf(const CBuffer* descriptor, bool directory) {
  return descriptor == nullptr ? std::string() : Read(descriptor, directory).sddl;
}

int SetSddl(const std::string& sddl, const std::vector<std::string>& paths) {
  NtDescriptor d;
  std::string error;
  if (!ParseSddl(sddl, &d, &error)) {
    std::cerr << "kxattr: --sddl: " << error << "\n";
    return 2;
  }
  std::string bytes = EncodeNtDescriptor(d);
  int status = 0;
  for (const std::string& path : paths) {
    // Never through a symbolic link, as the other changes of kxattr.
    FramedFileHandle h(CreateFileA(path.c_str(), WRITE_OWNER | WRITE_DAC | ACCESS_SYSTEM_SECURITY | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h.Invalid()) {
      std::cerr << "kxattr: " << path << ": " << ApplyErrorText(GetLastError()) << "\n";
      status = 1;
      continue;
    }
    const BOOL ok = SetKernelObjectSecurity(h, PartsOf(d), bytes.data());
    const DWORD applied_error = GetLastError();
    CloseHandle(h);
    if (!ok) {
      std::cerr << "kxattr: " << path << ": " << ApplyErrorText(applied_error) << "\n";
      status = 1;
    }
  }
  return status;
}
