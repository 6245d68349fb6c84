// ShmSecurity: the security descriptor and attributes with which the shared segments, their
// mutexes and the logging event are created: revision 1, handles inheritable.
//
// No DACL is set. Who may open these objects is who may use the prefix (its owner, group and
// permission bits), so every cooperating process of the machine that shares the prefix gets
// full access, and no process outside it does.
#pragma once

#include "platform/kernel/local_memory.h"
#include "platform/kernel/win_security.h"

class ShmSecurity {
 public:
  ShmSecurity();
  ~ShmSecurity();
  ShmSecurity(const ShmSecurity&) = delete;
  ShmSecurity& operator=(const ShmSecurity&) = delete;

  // False when the descriptor could not be allocated or initialised.
  bool Ok() const { return m_pDescriptor != nullptr; }
  // The attributes to pass to the Create* calls; null when !Ok().
  SECURITY_ATTRIBUTES* Attributes() { return Ok() ? &m_attributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};
