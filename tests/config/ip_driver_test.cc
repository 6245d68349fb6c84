// CIPDriver's registry side: the Route list read as adapter names and as (name, title) pairs,
// and the dotted text the IP driver is given. Its devices are tested in a network namespace
// (network_namespace_test.cc).
#include "config/ip_driver.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>

#include "tests/config/network_registry.h"
#include "thread/qor_thread.h"

namespace {

using kxtest::SetList;
using kxtest::SetString;
using Pairs = std::list<std::pair<std::string, std::string>>;

class IPDriverRoutesTest : public kxtest::NetworkRegistryTest {};

TEST_F(IPDriverRoutesTest, NamesSkipTheFirstTokenAndUnquoteEveryElement) {
  SetList(kxtest::kLinkageKey, "Route",
          {"\"El59x\" \"El59x1\" \"El59x2\"", "\"Single\"", "  \"NE2000\"   \"NE20003\" ", "\"A\" x"});
  std::list<std::string> names = {"\"kept\"", "q"};
  CIPDriver::GetRoutes(names);
  // The element already there is shortened too; one shorter than two characters becomes empty.
  EXPECT_EQ(names, (std::list<std::string>{"kept", "", "El59x1", "El59x2", "NE20003", ""}));
}

TEST_F(IPDriverRoutesTest, NoRouteValueGivesNothing) {
  std::list<std::string> names;
  CIPDriver::GetRoutes(names);
  EXPECT_TRUE(names.empty());
  Pairs adapters;
  CIPDriver::GetRoutes(adapters);
  EXPECT_TRUE(adapters.empty());
}

TEST_F(IPDriverRoutesTest, PairsTakeTheTitleOfTheCardNumber) {
  SetList(kxtest::kLinkageKey, "Route", {"\"El59x\" \"El59x1\" \"El59x2\"", "\"\" \"eth0\"", "\"Only\""});
  SetString(kxtest::kCardsKey + "1", "Title", "3Com EtherLink III");
  SetString(kxtest::kCardsKey + "eth0", "Title", "uplink");
  // Card 2 has no title: the adapter's own name stands in.
  Pairs adapters = {{"\"before\"", ""}};
  CIPDriver::GetRoutes(adapters);
  EXPECT_EQ(adapters, (Pairs{{"before", "before"},
                             {"El59x1", "3Com EtherLink III"},
                             {"El59x2", "El59x2"},
                             {"eth0", "uplink"}}));
}

TEST_F(IPDriverRoutesTest, CardKeysAreDebugMessages) {
  SetList(kxtest::kLinkageKey, "Route", {"\"El59x\" \"El59x1\"", "\"Long\" \"X\""});
  Pairs adapters;
  CIPDriver::GetRoutes(adapters);
  EXPECT_TRUE(Messages().empty());

  COptionManager::EnableDebugMessages = 1;
  adapters.clear();
  CIPDriver::GetRoutes(adapters);
  const std::string tid = std::to_string(CQORThread::ThisTID()) + ":";
  // A token shorter than the first name gives no card number at all.
  EXPECT_EQ(Messages(), (std::vector<Message>{{3, tid + "KeyName = " + kxtest::kCardsKey + "1"},
                                              {3, tid + "KeyName = " + kxtest::kCardsKey}}));
}

TEST(IPDriverDottedValue, PartsFillBytesFromTheLowest) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"10.0.0.1", 0x0100000A},
      {"255.255.255.0", 0x00FFFFFF},
      {"192.168.1.20", 0x1401A8C0},
      {"", 0},
      {"...", 0},
      {"10..0.0.1", 0x0100000A},   // empty parts are skipped
      {" 7.+8.x9.5", 0x05000807},  // leading blanks and a sign are read; no digits give 0
      {"1.2.3.4.5", 0x04030205},   // a fifth part lands in the lowest byte again
      {"300.1", 0x0000012C | (1u << 8)},
      {"-1", 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CIPDriver::DottedValue(c.text), c.value) << c.text;
  }
}

}  // namespace
