// The ends of local address discovery, each in a child process: the messages it leaves in the
// log ring (read here, where the ring stays attached) and how the process ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/config/network_registry.h"
#include "tests/support/test_support.h"

namespace {

class DiscoveryProcessTest : public kxtest::NetworkRegistryTest {
 protected:
  kxtest::RunResult Discover(const std::string& protocol, const std::string& address) {
    return kxtest::Run(kxtest::ProgramPath("discovery_child"), {protocol, address});
  }
};

constexpr int kAbortStatus = 128 + 6;  // SIGABRT

TEST_F(DiscoveryProcessTest, DefaultProtocolOtherThanIpAborts) {
  kxtest::SetRoutes({"E1"});
  kxtest::SetAdapter("E1", {"10.0.0.5"}, {});
  const kxtest::RunResult r = Discover("2", "10.0.0.5");
  EXPECT_EQ(r.status, kAbortStatus) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Messages(), (std::vector<Message>{{2, "Kestrix only supports IP as the default network protocol"}}));
}

TEST_F(DiscoveryProcessTest, NoUsableAddressExitsWithStatusZero) {
  kxtest::SetRoutes({"E1"});
  kxtest::SetAdapter("E1", {"255.255.255.255"}, {});
  const kxtest::RunResult r = Discover("1", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // it never returned
  EXPECT_EQ(Messages(), (std::vector<Message>{{2, "Discarding IP address: 255.255.255.255"},
                                              {2, "No network addresses exist for this machine. Aborting"}}));
}

TEST_F(DiscoveryProcessTest, DefaultNotOnTheMachineWarnsAndKeepsTheSet) {
  kxtest::SetRoutes({"E1"});
  kxtest::SetAdapter("E1", {"10.0.0.5", "10.0.0.6"}, {});
  const kxtest::RunResult r = Discover("1", "10.1.1.1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ip://10.0.0.5\nip://10.0.0.6\nreturned\n");
  EXPECT_EQ(Messages(), (std::vector<Message>{
                            {1, "Default Network Address ip://10.1.1.1 was not found on this machine "}}));
}

TEST_F(DiscoveryProcessTest, FoundDefaultOrNoneConfiguredIsSilent) {
  kxtest::SetRoutes({"E1"});
  kxtest::SetAdapter("E1", {"10.0.0.5", "10.0.0.6"}, {});
  for (const std::string& address : {std::string("10.0.0.6"), std::string("")}) {
    const kxtest::RunResult r = Discover("1", address);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, address.empty() ? "ip://10.0.0.5\nip://10.0.0.6\nreturned\n"
                                     : "ip://10.0.0.6\nip://10.0.0.5\nreturned\n");
    EXPECT_TRUE(Messages().empty());
  }
}

}  // namespace
