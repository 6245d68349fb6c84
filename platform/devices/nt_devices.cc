#include "platform/devices/device_io_control.h"

// No device of the layer is known yet; the network devices come with the IP driver.
std::shared_ptr<HandleObject> OpenNtDevice(const std::string&, DWORD) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}
