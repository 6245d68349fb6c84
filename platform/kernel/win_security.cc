#include "platform/kernel/win_security.h"

#include <cstring>

#include "platform/win_error.h"

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (pSecurityDescriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  SECURITY_DESCRIPTOR descriptor{};
  descriptor.Revision = static_cast<BYTE>(dwRevision);
  std::memcpy(pSecurityDescriptor, &descriptor, sizeof descriptor);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                               PACL pDacl, BOOL bDaclDefaulted) {
  if (!IsValidSecurityDescriptor(pSecurityDescriptor)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  descriptor->Control &= static_cast<SECURITY_DESCRIPTOR_CONTROL>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  descriptor->Dacl = nullptr;
  if (bDaclPresent) {
    descriptor->Control |= SE_DACL_PRESENT;
    descriptor->Dacl = pDacl;
    if (bDaclDefaulted) descriptor->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (pSecurityDescriptor == nullptr) return FALSE;
  return static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision ==
                 SECURITY_DESCRIPTOR_REVISION
             ? TRUE
             : FALSE;
}
