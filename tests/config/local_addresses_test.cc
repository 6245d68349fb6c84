// Local address discovery from registry fixtures: both forms of the network configuration, the
// DHCP fall-back and its discards, the default address first, and the version that picks the
// form. The process-ending cases run in child processes (discovery_process_test.cc).
#include "config/local_addresses.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/winsock.h"
#include "tests/config/network_registry.h"
#include "thread/qor_thread.h"
#include "types/qor_address.h"

namespace {

using kxtest::SetAdapter;
using kxtest::SetRoutes;
using kxtest::SetString;

// "ip://10.0.0.5/255.0.0.0" for each address, in order.
std::vector<std::string> Shown(const AddressList& list) {
  std::vector<std::string> out;
  for (const CQORAddress& a : list) {
    std::ostringstream text;
    text << a << "/" << a.NetNumString();
    out.push_back(text.str());
  }
  return out;
}

CQORAddress Default(const std::string& text) {
  return text.empty() ? CQORAddress(std::uint64_t{0}, QOR_PROT_IP) : CQORAddress(text, QOR_PROT_UNKNOWN);
}

struct Adapter {
  std::string name;
  std::list<std::string> addresses;
  std::list<std::string> masks;
  std::string dhcp;
  std::string dhcp_mask;
};

struct NtCase {
  const char* what;
  std::vector<Adapter> adapters;
  std::string default_address;
  std::vector<std::string> expected;
  bool found;
  std::vector<std::string> messages;  // level 2, in order
};

class LocalAddressesTest : public kxtest::NetworkRegistryTest {
 protected:
  void SetUpNt(const std::vector<Adapter>& adapters) {
    std::list<std::string> names;
    for (const Adapter& a : adapters) {
      names.push_back(a.name);
      SetAdapter(a.name, a.addresses, a.masks, a.dhcp, a.dhcp_mask);
    }
    SetRoutes(names);
  }
  std::vector<std::string> Texts(int level) {
    std::vector<std::string> out;
    for (const Message& m : Messages()) {
      if (m.level == level) out.push_back(m.text);
    }
    return out;
  }
};

TEST_F(LocalAddressesTest, WindowsNtAdapters) {
  const std::string kDiscard0 = "Discarding IP address: 0.0.0.0";
  const NtCase cases[] = {
      {"masks pair with addresses in step",
       {{"E1", {"10.0.0.5", "10.0.0.6"}, {"255.0.0.0"}, "", ""}}, "",
       {"ip://10.0.0.5/255.0.0.0", "ip://10.0.0.6/0.0.0.0"}, false, {}},
      {"the default address goes first",
       {{"E1", {"10.0.0.5", "10.0.0.6"}, {"255.0.0.0"}, "", ""}}, "10.0.0.6",
       {"ip://10.0.0.6/0.0.0.0", "ip://10.0.0.5/255.0.0.0"}, true, {}},
      {"several adapters in route order, the default taken out of its place",
       {{"E1", {"10.0.0.5"}, {"255.0.0.0"}, "", ""},
        {"E2", {"10.0.1.5", "10.0.1.6"}, {"255.255.255.0", "255.255.255.0"}, "", ""}},
       "10.0.1.6",
       {"ip://10.0.1.6/255.255.255.0", "ip://10.0.0.5/255.0.0.0", "ip://10.0.1.5/255.255.255.0"}, true, {}},
      {"a first address of 0 asks DHCP",
       {{"E1", {"0.0.0.0"}, {"0.0.0.0"}, "10.1.0.9", "255.255.0.0"}}, "",
       {"ip://10.1.0.9/255.255.0.0"}, false, {kDiscard0, "Adding DHCP IP address: ip://10.1.0.9"}},
      {"a DHCP address already listed is not added again",
       {{"E1", {"10.0.0.5"}, {"255.0.0.0"}, "", ""}, {"E2", {"0.0.0.0"}, {}, "10.0.0.5", ""}}, "",
       {"ip://10.0.0.5/255.0.0.0"}, false, {kDiscard0}},
      {"no DHCP once the default was found",
       {{"E1", {"10.0.0.5"}, {}, "", ""}, {"E2", {"0.0.0.0"}, {}, "10.1.0.9", ""}}, "10.0.0.5",
       {"ip://10.0.0.5/0.0.0.0"}, true, {kDiscard0}},
      {"a DHCP address equal to the default goes first",
       {{"E1", {"10.0.0.5"}, {}, "", ""}, {"E2", {"0.0.0.0"}, {}, "10.9.9.9", ""}}, "10.9.9.9",
       {"ip://10.9.9.9/0.0.0.0", "ip://10.0.0.5/0.0.0.0"}, true,
       {kDiscard0, "Adding DHCP IP address: ip://10.9.9.9"}},
      {"rejected and broadcast texts are discarded without DHCP",
       {{"E1", {"255.255.255.255", "10.0.0.256", "10.0.0.7"}, {}, "10.1.0.9", ""}}, "",
       {"ip://10.0.0.7/0.0.0.0"}, false,
       {"Discarding IP address: 255.255.255.255", "Discarding IP address: 10.0.0.256"}},
      {"a first text without a leading digit asks DHCP",
       {{"E1", {"dhcp"}, {}, "10.2.0.1", ""}}, "",
       {"ip://10.2.0.1/0.0.0.0"}, false, {"Discarding IP address: dhcp", "Adding DHCP IP address: ip://10.2.0.1"}},
      {"a second address of 0 does not ask DHCP",
       {{"E1", {"10.0.0.5", "0.0.0.0"}, {}, "10.2.0.1", ""}}, "",
       {"ip://10.0.0.5/0.0.0.0"}, false, {kDiscard0}},
      {"the last adapter asking DHCP is the one asked",
       {{"E1", {"0.0.0.0"}, {}, "10.3.0.1", ""}, {"E2", {"0.0.0.0"}, {}, "10.4.0.1", ""}}, "",
       {"ip://10.4.0.1/0.0.0.0"}, false, {kDiscard0, kDiscard0, "Adding DHCP IP address: ip://10.4.0.1"}},
      {"an adapter without DHCP values adds nothing for DHCP",
       {{"E1", {"0.0.0.0"}, {}, "", ""}}, "", {}, false, {kDiscard0}},
      {"an adapter without addresses adds nothing",
       {{"E1", {}, {}, "", ""}, {"E2", {"10.0.0.5"}, {}, "", ""}}, "", {"ip://10.0.0.5/0.0.0.0"}, false, {}},
  };
  for (const NtCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetUpNt(c.adapters);
    AddressList list;
    EXPECT_EQ(GetPlatformLocalAddresses(list, Default(c.default_address)), c.found);
    EXPECT_EQ(Shown(list), c.expected);
    EXPECT_EQ(Texts(2), c.messages);
    TearDown();
  }
}

TEST_F(LocalAddressesTest, AppendsToWhatTheListHolds) {
  SetUpNt({{"E1", {"10.0.0.5", "10.0.0.6"}, {}, "", ""}});
  AddressList list;
  list.push_back(CQORAddress("192.0.2.1", QOR_PROT_UNKNOWN));
  EXPECT_TRUE(GetPlatformLocalAddresses(list, Default("10.0.0.6")));
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"ip://10.0.0.6/0.0.0.0", "ip://192.0.2.1/0.0.0.0",
                                                   "ip://10.0.0.5/0.0.0.0"}));
}

TEST_F(LocalAddressesTest, FoundAddressesAreDebugMessages) {
  SetUpNt({{"E1", {"10.0.0.5", "0.0.0.0"}, {}, "", ""}});
  COptionManager::EnableDebugMessages = 1;
  AddressList list;
  GetPlatformLocalAddresses(list, Default(""));
  const std::string tid = std::to_string(CQORThread::ThisTID()) + ":";
  std::vector<Message> messages = Messages();
  ASSERT_FALSE(messages.empty());
  messages.erase(messages.begin());  // the IP driver's card key
  EXPECT_EQ(messages, (std::vector<Message>{{3, tid + "Found IP address: ip://10.0.0.5"},
                                            {2, "Discarding IP address: 0.0.0.0"}}));
}

TEST_F(LocalAddressesTest, Windows95Transports) {
  SetString(kxtest::kWindowsVersionKey, "VersionNumber", "4.00.950");
  SetString(kxtest::kNetTransKey + "\\0000", "IPAddress", "10.5.0.1");
  SetString(kxtest::kNetTransKey + "\\0000", "IPMask", "255.255.0.0");
  SetString(kxtest::kNetTransKey + "\\0001", "IPMask", "255.0.0.0");  // no address: skipped
  SetString(kxtest::kNetTransKey + "\\0002", "IPAddress", "10.6.0.2");
  SetString(kxtest::kNetTransKey + "\\0003", "IPAddress", "0.0.0.0");
  // The NT places are not read on Windows 95.
  SetUpNt({{"E1", {"10.7.0.1"}, {}, "", ""}});
  AddressList list;
  // Without Windows Sockets started the host name cannot be looked up: no DHCP address.
  EXPECT_TRUE(GetPlatformLocalAddresses(list, Default("10.6.0.2")));
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"ip://10.6.0.2/0.0.0.0", "ip://10.5.0.1/255.255.0.0"}));
  EXPECT_EQ(Texts(2), (std::vector<std::string>{"Discarding IP address: 0.0.0.0"}));
}

TEST_F(LocalAddressesTest, Windows95DhcpTakesTheHostNamesAddress) {
  SetString(kxtest::kWindowsVersionKey, "VersionNumber", "4.10.1998");
  SetString(kxtest::kNetTransKey + "\\0000", "IPAddress", "0.0.0.0");
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &wsa), 0);
  AddressList list;
  EXPECT_FALSE(GetPlatformLocalAddresses(list, Default("")));
  WSACleanup();
  // What the host's resolver says the name is, looked up here independently.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) {
    EXPECT_TRUE(list.empty());
    GTEST_SKIP() << "the host name " << name << " has no IPv4 address here";
  }
  const std::string expected =
      inet_ntoa(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr);
  freeaddrinfo(result);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"ip://" + expected + "/0.0.0.0"}));
  EXPECT_EQ(Texts(2), (std::vector<std::string>{"Discarding IP address: 0.0.0.0",
                                                "Adding DHCP IP address: ip://" + expected}));
}

TEST_F(LocalAddressesTest, WindowsVersionFromTheRegistry) {
  const struct {
    const char* nt_version;       // CurrentVersion, or null
    const char* windows_version;  // VersionNumber, or null
    int expected;
  } cases[] = {
      {nullptr, nullptr, 4},       {"4.0", nullptr, 4},       {"5.0", nullptr, 5},
      {"5.1", "4.00.950", 5},      {nullptr, "4.00.950", 95}, {nullptr, "4.10.1998", 95},
      {"five", nullptr, 3},        {nullptr, "4.00", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.nt_version ? c.nt_version : "-") + " " +
                 (c.windows_version ? c.windows_version : "-"));
    SetUp();
    if (c.nt_version) SetString(kxtest::kNtVersionKey, "CurrentVersion", c.nt_version);
    if (c.windows_version) SetString(kxtest::kWindowsVersionKey, "VersionNumber", c.windows_version);
    EXPECT_EQ(WindowsVersion(), c.expected);
    TearDown();
  }
}

}  // namespace
