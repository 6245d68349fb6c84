// POSIX ACLs of test files as text: set one from its short text form and read one back in a
// form that compares equal for equal ACLs. Failures are test failures (SetAcl) or an
// "error: ..." text (AclText); nothing is thrown.
#pragma once

#include <sys/acl.h>

#include <string>

namespace kxtest {

// Sets the ACL of `type` on `path` from text such as "u::rw-,u:nobody:r--,g::r--,m::rw-,o::---".
void SetAcl(const std::string& path, acl_type_t type, const char* text);

// The ACL of `type` on `path` as comma-separated entries, or "error: reason".
std::string AclText(const std::string& path, acl_type_t type);

}  // namespace kxtest
