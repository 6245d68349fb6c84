#include "types/qor_address.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "platform/net/winsock.h"
#include "tests/types/stream_round_trip.h"

namespace {

std::string Printed(const CQORAddress& a) {
  std::ostringstream os;
  os << a;
  return os.str();
}

struct TextCase {
  std::string text;
  int protocol;
  unsigned short want_protocol;
  std::uint64_t want_address;
  std::string want_path;
  std::string want_printed;
};

TEST(QORAddressTest, TextConstructorDetectsAndPrints) {
  const TextCase cases[] = {
      {"10.1.2.3", 0, 1, 0x0A010203, "", "ip://10.1.2.3"},
      {"255.255.255.254", 0, 1, 0xFFFFFFFE, "", "ip://255.255.255.254"},
      {"server1", 0, 3, 0, "server1", "file://server1"},
      {"", 0, 3, 0, "", "file://"},
      {"\\\\host\\share", 0, 3, 0, "\\\\host\\share", "file://\\\\host\\share"},
      {"10.1.2.3", 1, 1, 0, "10.1.2.3", "ip://0.0.0.0"},
      // Starts with a digit but is no address: inet_addr's rejection value.
      {"1nvalid", 0, 1, 0xFFFFFFFF, "", "ip://255.255.255.255"},
      {"c:\\data", 3, 3, 0, "c:\\data", "file://c:\\data"},
      {"x", 4, 4, 0, "x", "tdu://TDU x"},
      {"x", 2, 2, 0, "x", "ipx://IPX Address"},
      {"x", 5, 5, 0, "x", "://Unknown"},
      {"x", 6, 6, 0, "x", "?://Unknown"},
      {"x", 0xFFFF, 0xFFFF, 0, "x", "?://Unknown"},
      // Only the low 16 bits of the protocol are kept.
      {"x", 0x10003, 3, 0, "x", "file://x"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.protocol));
    const CQORAddress a(c.text, c.protocol);
    EXPECT_EQ(a.Protocol(), c.want_protocol);
    EXPECT_EQ(a.Address(), c.want_address);
    EXPECT_EQ(a.Path(), c.want_path);
    EXPECT_EQ(Printed(a), c.want_printed);
  }
}

TEST(QORAddressTest, NumericConstructors) {
  const CQORAddress unspecified(0);
  EXPECT_EQ(unspecified.Protocol(), 0);
  EXPECT_EQ(unspecified.Address(), 0u);
  EXPECT_EQ(Printed(unspecified), "?://Unknown");
  EXPECT_EQ(unspecified.NetNumString(), "Unknown");

  const CQORAddress ip(0x0A000001, 1);
  EXPECT_EQ(Printed(ip), "ip://10.0.0.1");
  // The high half is kept but never printed.
  const CQORAddress wide(0x123456780A000001ULL, 1);
  EXPECT_EQ(wide.Address(), 0x123456780A000001ULL);
  EXPECT_EQ(wide.AsString(), "10.0.0.1");
}

TEST(QORAddressTest, MaskSetsNetNumberOnlyForIp) {
  const CQORAddress ip("10.0.0.5", "255.0.0.0", 0);
  EXPECT_EQ(ip.Protocol(), 1);
  EXPECT_EQ(ip.AsString(), "10.0.0.5");
  EXPECT_EQ(ip.NetNumString(), "255.0.0.0");

  const CQORAddress no_mask("10.0.0.5", 0);
  EXPECT_EQ(no_mask.NetNumString(), "0.0.0.0");

  const CQORAddress file("server", "255.0.0.0", 0);
  EXPECT_EQ(file.Protocol(), 3);
  EXPECT_EQ(file.NetNumString(), "server");

  const CQORAddress tdu("name", "255.0.0.0", 4);
  EXPECT_EQ(tdu.NetNumString(), "TDU name");
}

TEST(QORAddressTest, CopyKeepsAllFields) {
  const CQORAddress ip("10.0.0.5", "255.255.0.0", 0);
  CQORAddress copy(ip);
  EXPECT_EQ(copy.NetNumString(), "255.255.0.0");
  CQORAddress assigned(3);
  assigned = ip;
  EXPECT_EQ(assigned.NetNumString(), "255.255.0.0");
  EXPECT_EQ(assigned, ip);
  assigned.Address(7);
  assigned.Protocol(3);
  EXPECT_EQ(assigned.Address(), 7u);
  EXPECT_EQ(assigned.Protocol(), 3);
}

// An address of any protocol, 0 included, holding a path.
CQORAddress WithProtocol(const std::string& path, unsigned short protocol) {
  CQORAddress a(path, QOR_PROT_FILE);
  a.Protocol(protocol);
  return a;
}

struct OrderCase {
  const char* name;
  CQORAddress a;
  CQORAddress b;
  bool equal;
  bool a_less;
  bool b_less;
};

TEST(QORAddressTest, EqualityAndOrder) {
  const OrderCase cases[] = {
      {"ip differs in net number", CQORAddress("10.0.0.1", "255.0.0.0", 0),
       CQORAddress("10.0.0.1", 0), true, false, false},
      {"ip address differs", CQORAddress(0x0A000001, 1), CQORAddress("name", 1), false, false,
       true},
      {"ip same address, path", [] {
         CQORAddress a("host-a", 1);
         a.Address(9);
         return a;
       }(),
       [] {
         CQORAddress b("host-b", 1);
         b.Address(9);
         return b;
       }(),
       true, false, false},
      {"ipx differs in path", CQORAddress("a", 2), CQORAddress("b", 2), true, false, false},
      {"file paths", CQORAddress("a", 3), CQORAddress("b", 3), false, true, false},
      {"file paths are case-sensitive", CQORAddress("B", 3), CQORAddress("a", 3), false, true,
       false},
      {"tdu paths", CQORAddress("x", 4), CQORAddress("xy", 4), false, true, false},
      {"protocol 0 paths: unequal, unordered", WithProtocol("a", 0), WithProtocol("b", 0), false,
       false, false},
      {"protocol 5 paths: unequal, unordered", WithProtocol("a", 5), WithProtocol("b", 5), false,
       false, false},
      {"protocol 9 paths: unequal, unordered", WithProtocol("a", 9), WithProtocol("b", 9), false,
       false, false},
      {"protocol first", CQORAddress(99, 1), CQORAddress(1, 3), false, true, false},
      {"address unsigned", CQORAddress(1, 1), CQORAddress(~0ULL, 1), false, true, false},
      {"same file", CQORAddress("c:\\x", 0), CQORAddress("c:\\x", 3), true, false, false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    EXPECT_EQ(c.a < c.b, c.a_less);
    EXPECT_EQ(c.b < c.a, c.b_less);
    EXPECT_EQ(c.b > c.a, c.a_less);
  }
}

struct StreamCase {
  const char* name;
  CQORAddress address;
  std::string hex;
};

TEST(QORAddressTest, StreamFormBytesAndReadBack) {
  const StreamCase cases[] = {
      {"ip", CQORAddress("10.0.0.1", 0),
       "00 01  00 00 00 00 0a 00 00 01  00 00 00 00  00 00"},
      {"ip with mask", CQORAddress("10.0.0.5", "255.0.0.0", 0),
       "00 01  00 00 00 00 0a 00 00 05  ff 00 00 00  00 00"},
      {"file", CQORAddress("c:\\d", 0), "00 03  00 00 00 00 00 00 00 00  00 00 00 00  00 04 63 3a 5c 64"},
      {"tdu with high address", CQORAddress(0x0102030405060708ULL, 4),
       "00 04  01 02 03 04 05 06 07 08  00 00 00 00  00 00"},
      {"unspecified", CQORAddress(0), "00 00  00 00 00 00 00 00 00 00  00 00 00 00  00 00"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        kxtest::StreamBytes([&](CObjectStream& s) { s << c.address; });
    EXPECT_EQ(kxtest::Hex(bytes), kxtest::Hex(kxtest::Unhex(c.hex)));
    CQORAddress back(0);
    EXPECT_TRUE(kxtest::StreamRead(bytes, [&](CObjectStream& s) { s >> back; }));
    EXPECT_EQ(back, c.address);
    EXPECT_EQ(back.Protocol(), c.address.Protocol());
    EXPECT_EQ(back.Address(), c.address.Address());
    EXPECT_EQ(back.Path(), c.address.Path());
    EXPECT_EQ(back.NetNumString(), c.address.NetNumString());
  }
}

TEST(QORAddressTest, StreamFormWithoutByteOrderIsLittleEndian) {
  const std::string bytes = kxtest::StreamBytes(
      [](CObjectStream& s) { s << CQORAddress("10.0.0.5", "255.0.0.0", 0); }, 0);
  EXPECT_EQ(kxtest::Hex(bytes),
            kxtest::Hex(kxtest::Unhex("01 00  05 00 00 0a 00 00 00 00  00 00 00 ff  00 00")));
}

TEST(QORAddressTest, TruncatedInputFailsTheStream) {
  const std::string bytes = kxtest::StreamBytes(
      [](CObjectStream& s) { s << CQORAddress("\\\\server\\share", 3); });
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    CQORAddress back(0);
    EXPECT_FALSE(
        kxtest::StreamRead(bytes.substr(0, cut), [&](CObjectStream& s) { s >> back; }));
  }
  // A path length far beyond the bytes that follow.
  CQORAddress back(0);
  EXPECT_FALSE(kxtest::StreamRead(kxtest::Unhex("0003 0000000000000000 00000000 ffff 41"),
                                  [&](CObjectStream& s) { s >> back; }));
  EXPECT_EQ(back.Protocol(), 3);
}

TEST(QORAddressTest, HostnameFallsBackWithoutSockets) {
  // Windows Sockets are not started in this test, so lookups fail and fall back.
  EXPECT_EQ(CQORAddress("127.0.0.1", 0).Hostname(), "127.0.0.1");
  EXPECT_EQ(CQORAddress("127.0.0.1", 0).LocalHostname(), "127.0.0.1");
  EXPECT_EQ(CQORAddress("given-name", 1).Hostname(), "given-name");
  EXPECT_EQ(CQORAddress("given-name", 1).LocalHostname(), "given-name");
  EXPECT_EQ(CQORAddress("c:\\data", 0).Hostname(), "c:\\data");
  EXPECT_EQ(CQORAddress("name", 4).LocalHostname(), "TDU name");
  EXPECT_EQ(CQORAddress(7, 2).Hostname(), "IPX Address");
}

TEST(QORAddressTest, HostnameResolvesWithSockets) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  char name[256];
  ASSERT_EQ(gethostname(name, static_cast<int>(sizeof(name))), 0);
  // Whatever the address holds, the local host name is the machine's.
  EXPECT_EQ(CQORAddress("10.9.9.9", 0).LocalHostname(), name);
  EXPECT_EQ(CQORAddress("10.9.9.9", 1).LocalHostname(), name);
  // A reverse lookup of the loopback address gives a name, not the dotted quad.
  in_addr loopback;
  loopback.s_addr = htonl(0x7F000001);
  if (gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, AF_INET) != nullptr) {
    EXPECT_NE(CQORAddress("127.0.0.1", 0).Hostname(), "127.0.0.1");
  }
  EXPECT_EQ(CQORAddress("given-name", 1).Hostname(), "given-name");
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(QORAddressTest, MyAddressWithEmptyLocalSet) {
  CQORAddress::SetLocalAddresses(AddressList());
  const CQORAddress& mine = CQORAddress::MyAddress();
  EXPECT_EQ(mine.Protocol(), 1);
  EXPECT_EQ(mine.Address(), 0u);
  EXPECT_EQ(Printed(mine), "ip://0.0.0.0");
  // Set once: a later host address does not reach it.
  gHostAddr = 0x0A000009;
  EXPECT_EQ(CQORAddress::MyAddress().Address(), 0u);
  gHostAddr = 0;
}

TEST(QORAddressTest, MyAddressIsFirstLocalAddress) {
  AddressList list;
  list.push_back(CQORAddress("10.0.0.6", 0));
  list.push_back(CQORAddress("10.0.0.5", 0));
  CQORAddress::SetLocalAddresses(list);
  EXPECT_EQ(Printed(CQORAddress::MyAddress()), "ip://10.0.0.6");
  EXPECT_EQ(CQORAddress::GetLocalAddresses().size(), 2u);
  CQORAddress::SetLocalAddresses(AddressList());
  EXPECT_TRUE(CQORAddress::GetLocalAddresses().empty());
}

TEST(QORAddressTest, LocalLooksUpIpAndIpxOnly) {
  AddressList list;
  list.push_back(CQORAddress("10.20.0.1", 0));
  list.push_back(CQORAddress(0x0A140002, 2));
  list.push_back(CQORAddress("c:\\local", 3));
  list.push_back(CQORAddress("tdu-local", 4));
  CQORAddress::SetLocalAddresses(list);

  struct LocalCase {
    CQORAddress address;
    bool local;
  } cases[] = {
      {CQORAddress("10.20.0.1", 0), true},
      // The path and net number are not looked at.
      {CQORAddress("other-name", 1), false},
      {[] {
         CQORAddress a("named", 1);
         a.Address(0x0A140001);
         return a;
       }(),
       true},
      {CQORAddress("10.20.0.1", "255.0.0.0", 0), true},
      {CQORAddress(0x0A140002, 2), true},
      {CQORAddress("10.20.0.2", 0), false},  // same number, other protocol
      {CQORAddress(0x0A140001, 2), false},
      {CQORAddress("c:\\local", 3), false},
      {CQORAddress("tdu-local", 4), false},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(Printed(c.address));
    EXPECT_EQ(c.address.Local(), c.local);
  }
  CQORAddress::SetLocalAddresses(AddressList());
}

TEST(QORAddressTest, LocalAnswersAreKeptForTheProcess) {
  AddressList list;
  list.push_back(CQORAddress("10.30.0.1", 0));
  CQORAddress::SetLocalAddresses(list);
  EXPECT_TRUE(CQORAddress("10.30.0.1", 0).Local());
  EXPECT_FALSE(CQORAddress("10.30.0.2", 0).Local());
  AddressList other;
  other.push_back(CQORAddress("10.30.0.2", 0));
  CQORAddress::SetLocalAddresses(other);
  EXPECT_TRUE(CQORAddress("10.30.0.1", 0).Local());
  EXPECT_FALSE(CQORAddress("10.30.0.2", 0).Local());
  CQORAddress::SetLocalAddresses(AddressList());
}

TEST(QORAddressTest, AddressListFrontIsGuarded) {
  AddressList list;
  try {
    (void)list.front();
    ADD_FAILURE() << "no error from an empty list";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Collection is empty");
  }
  list.push_back(CQORAddress("a", 3));
  list.push_front(CQORAddress("b", 3));
  EXPECT_EQ(list.front().Path(), "b");
  AddressList copy;
  copy = list;
  EXPECT_EQ(copy.size(), 2u);
  list.clear();
  EXPECT_EQ(copy.size(), 2u);
}

}  // namespace
