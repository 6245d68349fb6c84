// The registry places (under HKEY_LOCAL_MACHINE) of the machine's network configuration, as
// the IP driver and local address discovery read them and kxnet writes them.
#pragma once

#include <string>

// Route: the adapters TCP/IP is bound to (list of strings).
inline constexpr char kTcpipLinkageKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage";
inline constexpr char kTcpipRouteValue[] = "Route";
// Followed by a card number: Title, the adapter's display title.
inline constexpr char kNetworkCardsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards\\";
inline constexpr char kNetworkCardTitleValue[] = "Title";
// One subkey per transport on Windows 95: IPAddress and IPMask.
inline constexpr char kNetTransKey[] = "System\\CurrentControlSet\\Services\\Class\\NetTrans";

// An adapter's TCP/IP parameters on Windows NT: IPAddress and SubnetMask (lists),
// DhcpIPAddress and DhcpSubnetMask.
inline std::string AdapterTcpipKey(const std::string& adapter) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + adapter + "\\Parameters\\Tcpip";
}
