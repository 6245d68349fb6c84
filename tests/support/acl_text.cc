#include "tests/support/acl_text.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace kxtest {

void SetAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  ASSERT_EQ(acl_set_file(path.c_str(), type, acl), 0) << path << ": " << std::strerror(errno);
  acl_free(acl);
}

std::string AclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return std::string("error: ") + std::strerror(errno);
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string out = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return out;
}

}  // namespace kxtest
