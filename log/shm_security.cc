#include "log/shm_security.h"

ShmSecurity::ShmSecurity() {
  PSECURITY_DESCRIPTOR descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (descriptor == nullptr) return;
  if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    LocalFree(descriptor);
    return;
  }
  m_pDescriptor = descriptor;
  m_attributes.nLength = sizeof m_attributes;
  m_attributes.lpSecurityDescriptor = m_pDescriptor;
  m_attributes.bInheritHandle = TRUE;
}

ShmSecurity::~ShmSecurity() {
  if (m_pDescriptor != nullptr) LocalFree(m_pDescriptor);
}
