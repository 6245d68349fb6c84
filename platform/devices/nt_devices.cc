#include <strings.h>

#include "platform/devices/device_io_control.h"
#include "platform/devices/network_devices.h"

namespace {

constexpr char kDevicePrefix[] = "\\Device\\";
constexpr size_t kDevicePrefixLength = sizeof kDevicePrefix - 1;

}  // namespace

// Every device of the layer lives directly below "\Device\" (compared without regard to case,
// as NT's object names are).
std::shared_ptr<HandleObject> OpenNtDevice(const std::string& ntTarget, DWORD access) {
  if (ntTarget.size() <= kDevicePrefixLength ||
      strncasecmp(ntTarget.c_str(), kDevicePrefix, kDevicePrefixLength) != 0 ||
      ntTarget.find('\\', kDevicePrefixLength) != std::string::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return OpenNetworkDevice(ntTarget.substr(kDevicePrefixLength), access);
}
