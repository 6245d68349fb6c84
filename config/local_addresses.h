// Local address discovery: the machine's own IPv4 addresses, found in the registry's network
// configuration and installed by CQORAddress::InitializeLocalAddresses (types/qor_address.h,
// defined with these functions) as the process-wide local-address set.
//
// WindowsVersion() picks the configuration read: the Windows 95 one (one subkey per transport
// under HKLM\System\CurrentControlSet\Services\Class\NetTrans, values IPAddress and IPMask) or
// the Windows NT one (each adapter of CIPDriver::GetRoutes, values IPAddress and SubnetMask of
// HKLM\SYSTEM\CurrentControlSet\Services\<adapter>\Parameters\Tcpip). An address of 0 that
// stands first for an adapter means the adapter asks DHCP, whose answer is then taken from
// DhcpIPAddress and DhcpSubnetMask (NT) or from the host name's address (95), unless the
// default address was already found.
//
// Messages, code 0: "Found IP address: " (debug, level 3), "Discarding IP address: " and
// "Adding DHCP IP address: " (level 2). InitializeLocalAddresses ends the process after
// logging that only IP can be the default protocol (abort), or that the machine has no
// network address (exit status 0); see the texts in local_addresses.cc. It warns at level 1 when a
// configured default address is not among those found. No locks: the set is process-wide.
#pragma once

class AddressList;
class CQORAddress;

// 95 on the Windows 95 family, else the major version (4 on NT 4.0, 5 on Windows 2000); 3 when
// the version cannot be read.
int WindowsVersion();

// Appends the addresses found to `addresses` (not emptied first), an address equal in value to
// `default_address` at the front; true when such an address was added.
bool GetPlatformLocalAddresses(AddressList& addresses, const CQORAddress& default_address);
