#include "config/ip_driver.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

#include "config/network_keys.h"
#include "config/registry_access.h"
#include "debug/debug_message.h"
#include "platform/devices/device_io_control.h"
#include "platform/devices/network_devices.h"
#include "platform/files/dos_devices.h"
#include "platform/files/file_flags.h"
#include "platform/files/file_io.h"
#include "platform/kernel/handle_table.h"
#include "platform/win_error.h"

namespace {

constexpr char kIpDeviceName[] = "Ip";
constexpr char kIpDeviceTarget[] = "\\Device\\Ip";
constexpr char kDeviceTargetPrefix[] = "\\Device\\";
constexpr DWORD kQueryDosDeviceSize = 1024;
constexpr DWORD kMacQueryOutputSize = 4096;
constexpr DWORD kMacAddressLength = 6;

constexpr char kDosDevicePath[] = "\\\\.\\";

// The entry's tokens between spaces; a run of spaces separates like one.
std::vector<std::string> Tokens(const std::string& entry) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < entry.size()) {
    if (entry[i] == ' ') {
      ++i;
      continue;
    }
    const size_t end = entry.find(' ', i);
    tokens.push_back(entry.substr(i, end == std::string::npos ? std::string::npos : end - i));
    i = end == std::string::npos ? entry.size() : end;
  }
  return tokens;
}

std::list<std::string> RouteEntries() {
  std::list<std::string> entries;
  CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, kTcpipLinkageKey, kTcpipRouteValue, entries);
  return entries;
}

// The text without its first and last character (its quotes); empty when shorter than two.
std::string Unquoted(const std::string& text) {
  return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
}

// The leading number of a part: white space, one sign, digits; no digits give 0. A number past
// the int range stops at the range's end.
long long LeadingNumber(const std::string& part) {
  size_t i = 0;
  while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  long long value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    value = value * 10 + (part[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return -value;
  return value > INT_MAX ? INT_MAX : value;
}

void DebugWithError(const char* text, DWORD error) {
  if (DebugMessagesOn()) WriteDebugMessage(text + std::to_string(error));
}

bool SendSetAddress(HANDLE device, int context, std::uint32_t address, std::uint32_t mask) {
  IPSetAddressRequest request{};
  request.Context = static_cast<USHORT>(context);
  request.Address = address;
  request.SubnetMask = mask;
  DWORD returned = 0;
  return DeviceIoControl(device, IOCTL_IP_SET_ADDRESS, &request, sizeof request, nullptr, 0, &returned,
                         nullptr) != FALSE;
}

}  // namespace

std::uint32_t CIPDriver::DottedValue(const std::string& text) {
  std::uint32_t value = 0;
  unsigned part_index = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const std::uint32_t part = static_cast<std::uint32_t>(LeadingNumber(text.substr(start, end - start)));
      value |= part << ((8 * part_index) % 32);
      ++part_index;
    }
    start = end + 1;
  }
  return value;
}

void CIPDriver::Reset(const std::string& address, const std::string& mask, int context) {
  if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, kIpDeviceName, kIpDeviceTarget)) return;
  const std::string path = std::string(kDosDevicePath) + kIpDeviceName;
  HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return;
  if (SendSetAddress(device, context, 0, 0)) {
    SendSetAddress(device, context, DottedValue(address), DottedValue(mask));
  }
  CloseHandle(device);
}

void CIPDriver::GetRoutes(std::list<std::string>& names) {
  for (const std::string& entry : RouteEntries()) {
    std::vector<std::string> tokens = Tokens(entry);
    for (size_t i = 1; i < tokens.size(); ++i) names.push_back(tokens[i]);
  }
  for (std::string& name : names) name = Unquoted(name);
}

void CIPDriver::GetRoutes(std::list<std::pair<std::string, std::string>>& adapters) {
  for (const std::string& entry : RouteEntries()) {
    std::vector<std::string> tokens = Tokens(entry);
    if (tokens.empty()) continue;
    const size_t from = tokens[0].size() - 1;
    for (size_t i = 1; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      std::string key = kNetworkCardsKey;
      if (token.size() - 1 > from) key += token.substr(from, token.size() - 1 - from);
      if (DebugMessagesOn()) WriteDebugMessage("KeyName = " + key);
      std::string title;
      CRegistry::GetKeyValue(HKEY_LOCAL_MACHINE, key, kNetworkCardTitleValue, title);
      adapters.emplace_back(token, title);
    }
  }
  for (auto& [name, title] : adapters) {
    name = Unquoted(name);
    if (title.empty()) title = name;
  }
}

std::uint16_t CIPDriver::GetMacAddr(const std::string& adapter, std::string& mac) {
  bool defined_here = false;
  char target[kQueryDosDeviceSize];
  const std::string device_target = kDeviceTargetPrefix + adapter;
  if (QueryDosDeviceA(adapter.c_str(), target, kQueryDosDeviceSize) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      DebugWithError("QueryDosDevice returned an error = ", error);
      return kMacAddrDeviceNameFailed;
    }
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, adapter.c_str(), device_target.c_str())) {
      DebugWithError("DefineDosDevice returned an error creating the device = ", GetLastError());
      return kMacAddrDeviceNameFailed;
    }
    defined_here = true;
  }

  const std::string path = kDosDevicePath + adapter;
  HANDLE device = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    DebugWithError("CreateFile returned an error = ", GetLastError());
  } else {
    DWORD oid = OID_802_3_CURRENT_ADDRESS;
    std::vector<unsigned char> answer(kMacQueryOutputSize);
    DWORD returned = 0;
    if (DeviceIoControl(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, answer.data(),
                        kMacQueryOutputSize, &returned, nullptr)) {
      if (returned == kMacAddressLength) {
        char text[3 * kMacAddressLength];
        std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", answer[0], answer[1],
                      answer[2], answer[3], answer[4], answer[5]);
        mac = text;
      } else if (DebugMessagesOn()) {
        WriteDebugMessage("DeviceIoControl returned an invalid count" + std::to_string(returned));
      }
    } else {
      DebugWithError("DeviceIoControl returned an error = ", GetLastError());
    }
    CloseHandle(device);
  }

  if (defined_here &&
      !DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                        adapter.c_str(), device_target.c_str())) {
    DebugWithError("DefineDosDevice returned an error removing the device = ", GetLastError());
    return kMacAddrDeviceNameFailed;
  }
  return kMacAddrDone;
}
