// Registry fixtures for the network configuration: the Tcpip routes, adapter addresses, card
// titles, Windows 95 transports and the version keys, each test starting from none of them.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <vector>
#include <string>

#include "config/network_keys.h"
#include "config/option_manager.h"
#include "config/registry_access.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"

namespace kxtest {

inline const std::string kLinkageKey = kTcpipLinkageKey;
inline const std::string kCardsKey = kNetworkCardsKey;
inline const std::string kNtVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline const std::string kWindowsVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline const std::string kNetTransKey = ::kNetTransKey;

inline std::string TcpipKey(const std::string& adapter) { return AdapterTcpipKey(adapter); }

inline void SetString(const std::string& key, const std::string& name, const std::string& value) {
  CRegistry::CreateKey(HKEY_LOCAL_MACHINE, key);
  CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, key, name, value);
}

inline void SetList(const std::string& key, const std::string& name, const std::list<std::string>& value) {
  CRegistry::CreateKey(HKEY_LOCAL_MACHINE, key);
  CRegistry::SetKeyValue(HKEY_LOCAL_MACHINE, key, name, value);
}

// An NT adapter: its addresses and masks, and its DHCP answer when `dhcp` is not empty.
inline void SetAdapter(const std::string& adapter, const std::list<std::string>& addresses,
                       const std::list<std::string>& masks, const std::string& dhcp = "",
                       const std::string& dhcp_mask = "") {
  // An empty list would be stored as one empty string; none is stored instead.
  CRegistry::CreateKey(HKEY_LOCAL_MACHINE, TcpipKey(adapter));
  if (!addresses.empty()) SetList(TcpipKey(adapter), "IPAddress", addresses);
  if (!masks.empty()) SetList(TcpipKey(adapter), "SubnetMask", masks);
  if (!dhcp.empty()) SetString(TcpipKey(adapter), "DhcpIPAddress", dhcp);
  if (!dhcp_mask.empty()) SetString(TcpipKey(adapter), "DhcpSubnetMask", dhcp_mask);
}

// Routes for adapters named by kxnet's form: `"" "NAME"` each.
inline void SetRoutes(const std::list<std::string>& adapters) {
  std::list<std::string> entries;
  for (const std::string& a : adapters) entries.push_back("\"\" \"" + a + "\"");
  SetList(kLinkageKey, "Route", entries);
}

// Starts from an empty network configuration and a fresh log ring; reads the messages written.
class NetworkRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM");
    CRegistry::DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft");
    log_ = CLoggingInterface::Make(kLogNoEvent);
    log_->SeekOldest();
    LogBufMsg msg;
    while (log_->ReadNextMessage(&msg) == kLogReadMessage) {
    }
  }
  void TearDown() override {
    COptionManager::EnableDebugMessages = 0;
    CLoggingInterface::Destroy();
    CShmManager::Destroy();
  }

  struct Message {
    int level;
    std::string text;
    bool operator==(const Message&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Message& m) {
      return os << "(" << m.level << ", \"" << m.text << "\")";
    }
  };

  // The messages written since the last call, as (level, text); every one has code 0.
  std::vector<Message> Messages() {
    std::vector<Message> out;
    LogBufMsg msg;
    while (log_->ReadNextMessage(&msg) == kLogReadMessage) {
      EXPECT_EQ(msg.code, 0) << msg.text;
      out.push_back({msg.level, msg.text});
    }
    return out;
  }

  CLoggingInterface* log_ = nullptr;
};

}  // namespace kxtest
