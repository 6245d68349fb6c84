#include "platform/devices/network_devices.h"

#include <arpa/inet.h>

#include <cstring>
#include <strings.h>

#include "platform/files/file_flags.h"
#include "platform/net/host_interfaces.h"
#include "platform/win_error.h"

namespace {

constexpr char kIpDeviceName[] = "Ip";
constexpr size_t kHardwareAddressLength = 6;

// Access bits that allow changing the device's state.
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

class IpDevice : public HandleObject {
 public:
  explicit IpDevice(DWORD access) : writable_((access & kWriteAccess) != 0) {}

  BOOL DeviceControl(DWORD code, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD returned) override {
    *returned = 0;
    if (code != IOCTL_IP_SET_ADDRESS) return Fail(ERROR_NOT_SUPPORTED);
    if (!writable_) return Fail(ERROR_ACCESS_DENIED);
    if (in == nullptr || inSize < sizeof(IPSetAddressRequest)) return Fail(ERROR_INVALID_PARAMETER);
    IPSetAddressRequest request;
    std::memcpy(&request, in, sizeof request);
    return SetHostIPv4Address(request.Context, ntohl(request.Address), ntohl(request.SubnetMask)) ? TRUE
                                                                                                  : FALSE;
  }

 private:
  bool writable_;
};

class AdapterDevice : public HandleObject {
 public:
  explicit AdapterDevice(int index) : index_(index) {}

  BOOL DeviceControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned) override {
    *returned = 0;
    if (code != IOCTL_NDIS_QUERY_GLOBAL_STATS) return Fail(ERROR_NOT_SUPPORTED);
    DWORD oid = 0;
    if (in == nullptr || inSize < sizeof oid) return Fail(ERROR_INVALID_PARAMETER);
    std::memcpy(&oid, in, sizeof oid);
    if (oid != OID_802_3_CURRENT_ADDRESS) return Fail(ERROR_NOT_SUPPORTED);
    HostInterface link;
    if (!FindHostInterface(index_, &link)) {
      return GetLastError() == ERROR_FILE_NOT_FOUND ? Fail(ERROR_DEV_NOT_EXIST) : FALSE;
    }
    if (!link.ethernet) return Fail(ERROR_NOT_SUPPORTED);
    if (out == nullptr || outSize < kHardwareAddressLength) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, link.hardware_address.data(), kHardwareAddressLength);
    *returned = kHardwareAddressLength;
    return TRUE;
  }

 private:
  int index_;
};

}  // namespace

std::shared_ptr<HandleObject> OpenNetworkDevice(const std::string& deviceName, DWORD access) {
  if (strcasecmp(deviceName.c_str(), kIpDeviceName) == 0) return std::make_shared<IpDevice>(access);
  HostInterface link;
  if (deviceName.empty() || !FindHostInterface(deviceName, &link)) {
    if (deviceName.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return std::make_shared<AdapterDevice>(link.index);
}
