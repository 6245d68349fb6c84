// CShare: the record of one network share, eight text attributes and an access list, all kept
// as strings without interpretation. ValueName identifies the share: it is the name of its
// registry subkey, and comparisons look at nothing else.
//
// Stream form: the eight strings in field order (ValueName first, Path last), then the ACL as
// a list of strings. A list of shares streams as a u32 count and each share's own form.
//
// In the registry a list of shares under a share key K is the subkeys K\ValueName, each
// holding the nine values named like the fields (the strings REG_SZ, ACL REG_MULTI_SZ); see
// CRegistry::GetKeyValue / SetKeyValue with a list of CShare.
#pragma once

#include <list>
#include <string>

#include "stream/streamable_object.h"

class CShare : public CStreamableObject {
 public:
  CShare() = default;
  CShare(const CShare& other) = default;
  CShare& operator=(const CShare& other) = default;
  ~CShare() override;

  bool operator<(const CShare& other) const { return ValueName < other.ValueName; }
  bool operator==(const CShare& other) const { return ValueName == other.ValueName; }

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  std::string ValueName;
  std::string NetName;
  std::string Type;
  std::string Remark;
  std::string Permissions;
  std::string MaxUses;
  std::string CurrentUses;
  std::string Path;
  std::list<std::string> ACL;
};

CObjectStream& operator<<(CObjectStream& s, const std::list<CShare>& l);
CObjectStream& operator>>(CObjectStream& s, std::list<CShare>& l);
