#include "platform/files/descriptor_calls.h"
#include "platform/files/nt_stored_descriptor.h"

#include <openssl/sha.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kMagic[] = "KXNT";
constexpr size_t kMagicSize = 4;
constexpr unsigned char kVersion = 1;
constexpr unsigned char kSha256 = 1;
constexpr size_t kHeaderSize = kMagicSize + 2 + 2 + SHA256_DIGEST_LENGTH;
constexpr size_t kMaxValue = kHeaderSize + kMaxNtDescriptorSize;

}  // namespace

std::string HostSecurityHash(const FileSecurity& host) {
  FileSecurity all = host;
  all.parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::string bytes = EncodeFileSecurity(all);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool KeepsStoredDescriptors() { return geteuid() == 0; }

bool ReadStoredDescriptor(const std::string& path, const FileSecurity& host, NtDescriptor* out, bool* present) {
  if (present != nullptr) *present = false;
  if (!KeepsStoredDescriptors()) return false;
  std::string value(512, '\0');
  ssize_t got = DescriptorGetXattr(path, kStoredDescriptorName, value.data(), value.size());
  if (got < 0 && errno == ERANGE) {
    got = DescriptorGetXattr(path, kStoredDescriptorName, nullptr, 0);
    if (got <= 0 || static_cast<size_t>(got) > kMaxValue) return false;
    value.resize(static_cast<size_t>(got));
    got = DescriptorGetXattr(path, kStoredDescriptorName, value.data(), value.size());
  }
  if (got < 0 && (errno == ENODATA || errno == ENOTSUP)) return false;
  if (present != nullptr) *present = true;  // or unreadable: to be replaced, not trusted
  if (got < static_cast<ssize_t>(kHeaderSize)) return false;
  value.resize(static_cast<size_t>(got));
  const std::string hash = HostSecurityHash(host);
  if (std::memcmp(value.data(), kMagic, kMagicSize) != 0 || value[kMagicSize] != kVersion ||
      value[kMagicSize + 1] != 0 || value[kMagicSize + 2] != kSha256 || value[kMagicSize + 3] != 0 ||
      value.compare(kMagicSize + 4, SHA256_DIGEST_LENGTH, hash) != 0) {
    return false;
  }
  DWORD length = 0;
  const DWORD size = static_cast<DWORD>(value.size() - kHeaderSize);
  return DecodeNtDescriptor(value.data() + kHeaderSize, size, out, &length) && length == size;
}

void KeepStoredDescriptor(const std::string& path, const std::string& hash, const NtDescriptor* descriptor) {
  if (!KeepsStoredDescriptors()) return;
  if (descriptor == nullptr) {
    DescriptorRemoveXattr(path, kStoredDescriptorName);
    return;
  }
  std::string value(kMagic, kMagicSize);
  value += static_cast<char>(kVersion);
  value += '\0';
  value += static_cast<char>(kSha256);
  value += '\0';
  value += hash;
  value += EncodeNtDescriptor(*descriptor);
  // One that cannot be replaced must not outlive the change.
  if (DescriptorSetXattr(path, kStoredDescriptorName, value.data(), value.size(), 0) != 0) {
    DescriptorRemoveXattr(path, kStoredDescriptorName);
  }
}
