#include "config/share.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "config/registry_access.h"
#include "config/system_config.h"
#include "tests/config/raw_registry.h"
#include "tests/support/test_support.h"
#include "tests/types/stream_round_trip.h"

namespace {

const std::string kShares = "SYSTEM\\KxTest\\Config";
const std::string kName = "Shares";
const std::string kShareKey = kShares + "\\" + kName;

CShare MakeShare(const std::string& name, std::list<std::string> acl = {"u1:r", "u2:rw", "g:f"}) {
  CShare share;
  share.ValueName = name;
  share.NetName = name + "$";
  share.Type = "0";
  share.Remark = "remark of " + name;
  share.Permissions = "127";
  share.MaxUses = "4294967295";
  share.CurrentUses = "2";
  share.Path = "C:\\shares\\" + name;
  share.ACL = std::move(acl);
  return share;
}

// All nine fields, for comparing whole records.
std::vector<std::string> Fields(const CShare& s) {
  std::vector<std::string> out = {s.ValueName, s.NetName, s.Type,        s.Remark,
                                  s.Permissions, s.MaxUses, s.CurrentUses, s.Path};
  out.insert(out.end(), s.ACL.begin(), s.ACL.end());
  out.push_back(std::to_string(s.ACL.size()));
  return out;
}

TEST(Share, ComparesByValueNameOnly) {
  CShare a = MakeShare("data");
  CShare b = MakeShare("data");
  b.Path = "D:\\elsewhere";
  b.ACL.clear();
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  CShare c = MakeShare("Data");  // byte order: 'D' < 'd'
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(c < a);
  EXPECT_FALSE(a < c);
}

TEST(Share, CopyKeepsEveryField) {
  const CShare original = MakeShare("copy");
  CShare copy(original);
  EXPECT_EQ(Fields(copy), Fields(original));
}

TEST(Share, StreamFormAndRoundTrip) {
  CShare share;
  share.ValueName = "v";
  share.Path = "p";
  share.ACL = {"a", "bc"};
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << share; });
  // Eight strings (ValueName first, Path last), then the ACL list.
  EXPECT_EQ(kxtest::Hex(bytes), kxtest::Hex(kxtest::Unhex(
                                    "0001 76  0000 0000 0000 0000 0000 0000  0001 70"
                                    "00000002 0001 61 0002 6263")));

  const CShare full = MakeShare("full");
  const std::string full_bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << full; });
  CShare back;
  back.ACL = {"stale"};
  EXPECT_TRUE(kxtest::StreamRead(full_bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(Fields(back), Fields(full));
}

TEST(SystemConfig, EmptyStreamsAsTwoEmptyLists) {
  CNTSystemConfig empty;
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << empty; });
  EXPECT_EQ(kxtest::Hex(bytes), "00 00 00 00 00 00 00 00");
  CNTSystemConfig back;
  back.ConfigEntries.push_back({{"a", "b"}, {}});
  back.Shares.push_back(MakeShare("x"));
  EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_TRUE(back.ConfigEntries.empty());
  EXPECT_TRUE(back.Shares.empty());
}

TEST(SystemConfig, RoundTripsEntriesAndShares) {
  CNTSystemConfig config;
  config.ConfigEntries.push_back(
      {{"adapter", "eth0"}, {{"ip", "10.0.0.1"}, {"mask", "255.0.0.0"}}});
  config.ConfigEntries.push_back({{"empty", ""}, {}});
  config.Shares = {MakeShare("one"), MakeShare("two", {}), MakeShare("three")};
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << config; });
  CNTSystemConfig back;
  EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(back.ConfigEntries, config.ConfigEntries);
  ASSERT_EQ(back.Shares.size(), 3u);
  auto expected = config.Shares.begin();
  for (const CShare& share : back.Shares) EXPECT_EQ(Fields(share), Fields(*expected++));
}

TEST(ShareRegistry, WrittenListReadsBackInEnumerationOrder) {
  CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, kShareKey);
  const std::list<CShare> shares = {MakeShare("zeta"), MakeShare("Alpha"), MakeShare("mid", {"x"})};
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, shares));

  auto raw = kxtest::GetRawValue(HKEY_LOCAL_MACHINE, kShareKey + "\\zeta", "ACL");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->type, REG_MULTI_SZ);
  EXPECT_EQ(kxtest::GetRawValue(HKEY_LOCAL_MACHINE, kShareKey + "\\zeta", "Path")->type, REG_SZ);

  std::list<CShare> back = {MakeShare("stale")};
  ASSERT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, back));
  ASSERT_EQ(back.size(), 3u);
  std::vector<std::vector<std::string>> expected = {
      Fields(MakeShare("Alpha")), Fields(MakeShare("mid", {"x"})), Fields(MakeShare("zeta"))};
  std::size_t i = 0;
  for (const CShare& share : back) EXPECT_EQ(Fields(share), expected[i++]);
}

TEST(ShareRegistry, EmptyListCreatesTheShareKeyOnly) {
  CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, kShareKey);
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, std::list<CShare>{}));
  EXPECT_TRUE(kxtest::KeyExists(HKEY_LOCAL_MACHINE, kShareKey));
  std::list<CShare> back = {MakeShare("stale")};
  EXPECT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, back));
  EXPECT_TRUE(back.empty());

  back = {MakeShare("stale")};
  EXPECT_FALSE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kShares, "NoSuchKey", back));
  EXPECT_TRUE(back.empty());
}

TEST(ShareRegistry, MissingValuesLeaveFieldsEmpty) {
  CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, kShareKey);
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName,
                                     std::list<CShare>{MakeShare("s")}));
  kxtest::DeleteRawValue(HKEY_LOCAL_MACHINE, kShareKey + "\\s", "Remark");
  kxtest::DeleteRawValue(HKEY_LOCAL_MACHINE, kShareKey + "\\s", "ACL");
  std::list<CShare> back;
  ASSERT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.front().Remark, "");
  EXPECT_TRUE(back.front().ACL.empty());
  EXPECT_EQ(back.front().Path, "C:\\shares\\s");
}

TEST(ShareRegistry, LaterShareOfTheSameNameOverwrites) {
  CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, kShareKey);
  CShare later = MakeShare("same");
  later.Remark = "later";
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName,
                                     std::list<CShare>{MakeShare("same"), later}));
  std::list<CShare> back;
  ASSERT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.front().Remark, "later");
}

// A share that names no single readable subkey, or holds a string the reader would drop, is
// refused before anything is written, also when valid shares come before it.
TEST(ShareRegistry, UnstorableShareIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    CShare share;
  };
  CShare long_remark = MakeShare("remark");
  long_remark.Remark = std::string(100, 'r');
  const std::vector<Case> cases = {
      {"empty ValueName", MakeShare("")},
      {"backslash", MakeShare("a\\b")},
      {"trailing backslash", MakeShare("a\\")},
      {"80-character name", MakeShare(std::string(80, 'n'))},
      {"100-character string", long_remark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, kShareKey);
    EXPECT_FALSE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName,
                                        std::list<CShare>{MakeShare("good"), c.share}));
    EXPECT_FALSE(kxtest::KeyExists(HKEY_LOCAL_MACHINE, kShareKey));
  }
  // The longest names that enumeration reaches are accepted.
  CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, kShareKey);
  CShare longest = MakeShare(std::string(79, 'n'));
  longest.Remark = std::string(99, 'r');
  ASSERT_TRUE(CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName,
                                     std::list<CShare>{longest}));
  std::list<CShare> back;
  ASSERT_TRUE(CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kShares, kName, back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Fields(back.front()), Fields(longest));
}

TEST(ShareRegistry, ShareListStreamsThroughTheEncodings) {
  const std::list<CShare> shares = {MakeShare("a"), MakeShare("b", {})};
  const std::string bytes = kxtest::StreamBytes([&](CObjectStream& s) { s << shares; });
  EXPECT_EQ(kxtest::Hex(bytes.substr(0, 4)), "00 00 00 02");
  std::list<CShare> back;
  EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(Fields(back.front()), Fields(shares.front()));
  EXPECT_EQ(Fields(back.back()), Fields(shares.back()));
}

}  // namespace
