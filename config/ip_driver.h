// CIPDriver: the library's dealings with the network stack, all static, no state.
//
//   Reset        sets the IPv4 address and mask of the interface with a context through the IP
//                driver (the DOS device "Ip" for "\Device\Ip", which stays defined); silent
//   GetRoutes    the adapters TCP/IP is bound to, from the Route list under
//                HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Linkage, alone or with the
//                Title of each adapter's NetworkCards key
//   GetMacAddr   an adapter's hardware address from its device "\Device\<adapter>", as six
//                upper-case hexadecimal pairs joined by "-"
//
// Nothing is thrown. A missing registry value gives fewer entries. GetMacAddr answers 65535 only
// when the DOS device name cannot be looked up, made or removed; a device that cannot be opened
// or queried leaves mac unchanged and answers 0, so callers test mac. Its messages are debug
// messages (code 0, level 3), written only while COptionManager::EnableDebugMessages is set.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

class CIPDriver {
 public:
  CIPDriver() = default;

  static void Reset(const std::string& address, const std::string& mask, int context);
  // Appends the bound adapters' names, then takes the first and last character (the quotes)
  // off every element of names, those already there included.
  static void GetRoutes(std::list<std::string>& names);
  // Appends (adapter, title) pairs and unquotes every pair's adapter, those already there
  // included; an empty title becomes the unquoted adapter name.
  static void GetRoutes(std::list<std::pair<std::string, std::string>>& adapters);
  static std::uint16_t GetMacAddr(const std::string& adapter, std::string& mac);

  // Dotted text as the IP driver takes it: the i-th non-empty part between "." characters,
  // read as a decimal number from its leading digits, OR-ed in at bit 8 * i (mod 32): the
  // first part is the low byte.
  static std::uint32_t DottedValue(const std::string& text);
};

// Answers of GetMacAddr.
constexpr std::uint16_t kMacAddrDone = 0;
constexpr std::uint16_t kMacAddrDeviceNameFailed = 65535;
