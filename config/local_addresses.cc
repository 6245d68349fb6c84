#include "config/local_addresses.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <utility>

#include "config/ip_driver.h"
#include "config/network_keys.h"
#include "config/registry_access.h"
#include "debug/debug_message.h"
#include "debug/fatal_error.h"
#include "platform/kernel/version.h"
#include "platform/net/winsock.h"
#include "types/qor_address.h"

namespace {

constexpr int kWindows95 = 95;
constexpr int kVersionUnknown = 3;
constexpr int kHostNameSize = 255;
constexpr std::uint64_t kRejectedAddress = 0xFFFFFFFF;

constexpr int kLevelWarning = 1;
constexpr int kLevelFailure = 2;

template <class T>
std::string Printed(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The address a registry text (and mask text, when not empty) names: IPv4 when the text begins
// with a digit, else a file address of value 0.
CQORAddress FromRegistry(const std::string& text, const std::string& mask) {
  return mask.empty() ? CQORAddress(text, QOR_PROT_UNKNOWN) : CQORAddress(text, mask, QOR_PROT_UNKNOWN);
}

// What one discovery run has found so far.
class Discovery {
 public:
  Discovery(AddressList& addresses, const CQORAddress& default_address)
      : addresses_(addresses), default_(default_address) {}

  // Takes one address; false when it was discarded with the value 0, the mark of an adapter
  // that asks DHCP for its address.
  bool Take(const std::string& text, const std::string& mask) {
    CQORAddress a = FromRegistry(text, mask);
    if (a.Address() != 0 && a.Address() != kRejectedAddress) {
      if (DebugMessagesOn()) WriteDebugMessage("Found IP address: " + Printed(a));
      Insert(a);
      return true;
    }
    WriteLibraryMessage(0, kLevelFailure, "Discarding IP address: " + text);
    return a.Address() != 0;
  }

  // Adds the DHCP address unless an equal one is already there. It is not checked for use.
  void TakeDhcp(const CQORAddress& d) {
    for (const CQORAddress& present : addresses_) {
      if (present == d) return;
    }
    WriteLibraryMessage(0, kLevelFailure, "Adding DHCP IP address: " + Printed(d));
    Insert(d);
  }

  bool default_found() const { return default_found_; }

 private:
  void Insert(const CQORAddress& a) {
    if (a.Address() == default_.Address()) {
      default_found_ = true;
      addresses_.push_front(a);
    } else {
      addresses_.push_back(a);
    }
  }

  AddressList& addresses_;
  const CQORAddress& default_;
  bool default_found_ = false;
};

std::string ReadString(const std::string& key, const char* name) {
  std::string value;
  CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, key, name, value);
  return value;
}

std::list<std::string> ReadList(const std::string& key, const char* name) {
  std::list<std::string> value;
  CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, key, name, value);
  return value;
}

// Windows 95: one transport per subkey. True when one of them asks DHCP.
bool ReadWindows95(Discovery& found) {
  bool dhcp = false;
  std::list<std::string> names;
  CRegistry::EnumKey(HKEY_LOCAL_MACHINE, kNetTransKey, names);
  for (const std::string& name : names) {
    const std::string key = std::string(kNetTransKey) + "\\" + name;
    std::string address;
    if (!CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, key, "IPAddress", address)) continue;
    if (!found.Take(address, ReadString(key, "IPMask"))) dhcp = true;
  }
  return dhcp;
}

// The host name's first address, as Windows 95 learns its DHCP address.
bool HostNameAddress(CQORAddress* d) {
  char name[kHostNameSize];
  if (gethostname(name, kHostNameSize) != 0) return false;
  const hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) return false;
  in_addr first;
  std::memcpy(&first, host->h_addr_list[0], sizeof first);
  *d = CQORAddress(inet_ntoa(first), QOR_PROT_UNKNOWN);
  return true;
}

// Windows NT: every bound adapter's address list. The name of the last adapter whose first
// address asks DHCP, or empty.
bool ReadWindowsNT(Discovery& found, std::string* dhcp_adapter) {
  bool dhcp = false;
  std::list<std::pair<std::string, std::string>> adapters;
  CIPDriver::GetRoutes(adapters);
  for (const auto& adapter : adapters) {
    const std::string key = AdapterTcpipKey(adapter.first);
    const std::list<std::string> addresses = ReadList(key, "IPAddress");
    const std::list<std::string> masks = ReadList(key, "SubnetMask");
    auto mask = masks.begin();
    bool first = true;
    for (const std::string& address : addresses) {
      const std::string mask_text = mask != masks.end() ? *mask++ : std::string();
      if (!found.Take(address, mask_text) && first) {
        dhcp = true;
        *dhcp_adapter = adapter.first;
      }
      first = false;
    }
  }
  return dhcp;
}

}  // namespace

int WindowsVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return kVersionUnknown;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return kWindows95;
  return static_cast<int>(info.dwMajorVersion);
}

bool GetPlatformLocalAddresses(AddressList& addresses, const CQORAddress& default_address) {
  Discovery found(addresses, default_address);
  const bool windows95 = WindowsVersion() == kWindows95;
  std::string dhcp_adapter;
  const bool dhcp = windows95 ? ReadWindows95(found) : ReadWindowsNT(found, &dhcp_adapter);
  if (dhcp && !found.default_found()) {
    CQORAddress d(QOR_PROT_UNKNOWN);
    bool built = false;
    if (windows95) {
      built = HostNameAddress(&d);
    } else {
      const std::string key = AdapterTcpipKey(dhcp_adapter);
      const std::string address = ReadString(key, "DhcpIPAddress");
      if (!address.empty()) {
        d = FromRegistry(address, ReadString(key, "DhcpSubnetMask"));
        built = true;
      }
    }
    if (built) found.TakeDhcp(d);
  }
  return found.default_found();
}

void CQORAddress::InitializeLocalAddresses(const CQORAddress& default_address) {
  static_LocalAddresses.clear();
  if (default_address.Protocol() != QOR_PROT_IP) {
    FatalLibraryError("Kestrix only supports IP as the default network protocol");
  }
  const bool found = GetPlatformLocalAddresses(static_LocalAddresses, default_address);
  if (static_LocalAddresses.empty()) {
    WriteLibraryMessage(0, kLevelFailure, "No network addresses exist for this machine. Aborting");
    std::exit(0);
  }
  if (!found && default_address.Address() != 0) {
    WriteLibraryMessage(0, kLevelWarning,
                        "Default Network Address " + Printed(default_address) + " was not found on this machine ");
  }
}
