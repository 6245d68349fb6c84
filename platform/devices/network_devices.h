// The network devices behind "\Device\Ip" and "\Device\<adapter>", reached through
// OpenNtDevice (device_io_control.h) and answered through DeviceIoControl.
//
// "\Device\Ip" (any case) is the IP driver. IOCTL_IP_SET_ADDRESS takes an IPSetAddressRequest
// and makes its address and mask the only IPv4 address of the host interface whose index is
// the request's context; an address of 0 removes the interface's IPv4 addresses. The handle
// must have been opened for writing (else ERROR_ACCESS_DENIED). An unknown context, a short
// request or a mask whose one bits are not contiguous fail with ERROR_INVALID_PARAMETER.
//
// "\Device\<adapter>" is the host interface of exactly that name; opening a name no interface
// has fails with ERROR_FILE_NOT_FOUND. IOCTL_NDIS_QUERY_GLOBAL_STATS with the 4-byte object
// identifier OID_802_3_CURRENT_ADDRESS returns the 6-byte hardware address. A link that is not
// 802.3-like (loopback, tunnels) or another identifier fails with ERROR_NOT_SUPPORTED; an
// output buffer under 6 bytes with ERROR_INSUFFICIENT_BUFFER; an interface gone since the open
// with ERROR_DEV_NOT_EXIST.
//
// Every other control code fails with ERROR_NOT_SUPPORTED. Devices keep no state but the
// interface they were opened on; any thread may use them.
#pragma once

#include <memory>
#include <string>

#include "platform/kernel/handle_table.h"
#include "platform/win_types.h"

constexpr DWORD IOCTL_IP_SET_ADDRESS = 0x00128004;
constexpr DWORD IOCTL_NDIS_QUERY_GLOBAL_STATS = 0x00170002;
constexpr DWORD OID_802_3_CURRENT_ADDRESS = 0x01010102;

// The request of IOCTL_IP_SET_ADDRESS, 12 bytes. Address and mask keep the first dotted part
// in the lowest byte (network order in memory).
struct IPSetAddressRequest {
  USHORT Context;
  USHORT Reserved;
  ULONG Address;
  ULONG SubnetMask;
};
static_assert(sizeof(IPSetAddressRequest) == 12);

// The device for a target path below "\Device\", or null with the last error set.
std::shared_ptr<HandleObject> OpenNetworkDevice(const std::string& deviceName, DWORD access);
