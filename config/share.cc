#include "config/share.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "config/registry_access.h"
#include "config/registry_key.h"
#include "stream/container_encoding.h"
#include "stream/object_stream.h"

namespace {

// The eight string fields in stream order, with their registry value names.
struct ShareText {
  const char* name;
  std::string CShare::*field;
};
constexpr std::array<ShareText, 8> kShareTexts = {{
    {"ValueName", &CShare::ValueName},
    {"NetName", &CShare::NetName},
    {"Type", &CShare::Type},
    {"Remark", &CShare::Remark},
    {"Permissions", &CShare::Permissions},
    {"MaxUses", &CShare::MaxUses},
    {"CurrentUses", &CShare::CurrentUses},
    {"Path", &CShare::Path},
}};
constexpr char kAclValue[] = "ACL";

// Whether the share can be stored so that it reads back whole: its ValueName must name one
// direct subkey that enumeration reaches (not empty, no "\", shorter than the enumeration
// buffer), and every string must fit the string reader.
bool Storable(const CShare& share) {
  const std::string& name = share.ValueName;
  if (name.empty() || name.find('\\') != std::string::npos ||
      name.size() >= kRegistryEnumNameSize) {
    return false;
  }
  return std::all_of(kShareTexts.begin(), kShareTexts.end(), [&](const ShareText& text) {
    return (share.*text.field).size() < kRegistryStringBufferSize;
  });
}

}  // namespace

CShare::~CShare() = default;

void CShare::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  for (const ShareText& text : kShareTexts) *stream << this->*text.field;
  *stream << ACL;
}

void CShare::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  for (const ShareText& text : kShareTexts) *stream >> this->*text.field;
  *stream >> ACL;
}

CObjectStream& operator<<(CObjectStream& s, const std::list<CShare>& l) {
  return WriterHelper(s, l);
}

CObjectStream& operator>>(CObjectStream& s, std::list<CShare>& l) {
  CShare scratch;
  return ReaderHelper(s, l, scratch);
}

bool CRegistry::GetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::list<CShare>& out) {
  out.clear();
  const std::string share_key = subkey + "\\" + name;
  {
    ScopedKey key;
    if (!key.Open(root, share_key, KEY_READ)) return false;
  }
  std::list<std::string> names;
  EnumKey(root, share_key, names);
  for (const std::string& sub : names) {
    const std::string path = share_key + "\\" + sub;
    CShare share;
    for (const ShareText& text : kShareTexts) {
      GetKeyValue(root, path, text.name, share.*text.field);
    }
    GetKeyValue(root, path, kAclValue, share.ACL);
    out.push_back(share);
  }
  return true;
}

bool CRegistry::SetKeyValue(HKEY root, std::string subkey, std::string name,
                            std::list<CShare> shares) {
  // A share that could not be read back whole is refused before anything is written.
  if (!std::all_of(shares.begin(), shares.end(), Storable)) return false;
  const std::string share_key = subkey + "\\" + name;
  if (!CreateKey(root, share_key)) return false;
  for (const CShare& share : shares) {
    const std::string path = share_key + "\\" + share.ValueName;
    if (!CreateKey(root, path)) return false;
    for (const ShareText& text : kShareTexts) {
      SetKeyValue(root, path, text.name, share.*text.field);
    }
    SetKeyValue(root, path, kAclValue, share.ACL);
  }
  return true;
}
