#include "platform/net/winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An int, as Windows Sockets takes it (a size_t length would pick the host's own call).
constexpr int kNameSize = 256;

TEST(WinsockTest, ConversionsNeedNoStartup) {
  EXPECT_EQ(ntohl(inet_addr("10.1.2.3")), 0x0A010203u);
  EXPECT_EQ(inet_addr("1nvalid"), INADDR_NONE);
  EXPECT_EQ(htons(0x1234), ntohs(0x1234));
  in_addr a;
  a.s_addr = htonl(0xC0A80001);
  EXPECT_STREQ(inet_ntoa(a), "192.168.0.1");
}

TEST(WinsockTest, LookupsFailBeforeStartup) {
  char name[kNameSize];
  EXPECT_EQ(gethostname(name, kNameSize), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  in_addr a;
  a.s_addr = htonl(0x7F000001);
  WSASetLastError(0);
  EXPECT_EQ(gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  char localhost[] = "localhost";
  WSASetLastError(0);
  EXPECT_EQ(gethostbyname(localhost), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

TEST(WinsockTest, StartupIsCountedAndChecksTheVersion) {
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  char name[kNameSize];
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(gethostname(name, kNameSize), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(gethostname(name, kNameSize), SOCKET_ERROR);
}

TEST(WinsockTest, LookupsAfterStartup) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  char name[kNameSize];
  ASSERT_EQ(gethostname(name, kNameSize), 0);
  EXPECT_GT(std::strlen(name), 0u);
  // Too small a buffer for the name and its terminator.
  char tiny[1];
  EXPECT_EQ(gethostname(tiny, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(gethostname(name, static_cast<int>(std::strlen(name))), SOCKET_ERROR);

  in_addr a;
  a.s_addr = htonl(0x7F000001);
  const hostent* host = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
  if (host != nullptr) {
    ASSERT_NE(host->h_name, nullptr);
    EXPECT_GT(std::strlen(host->h_name), 0u);
    EXPECT_EQ(host->h_addrtype, AF_INET);
  }
  EXPECT_EQ(gethostbyaddr(nullptr, 4, AF_INET), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  char localhost[] = "localhost";
  host = gethostbyname(localhost);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->h_addrtype, AF_INET);
  ASSERT_NE(host->h_addr_list[0], nullptr);
  in_addr first;
  std::memcpy(&first, host->h_addr_list[0], sizeof first);
  EXPECT_EQ(ntohl(first.s_addr) >> 24, 127u);
  EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
