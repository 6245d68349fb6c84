// The IP driver and adapter devices against real interfaces: a veth pair in a network
// namespace. NetworkNamespace.InNamespaceTestsPass runs this test program again inside a new
// namespace (unshare -n) with only the InNamespace tests; they skip anywhere else, so nothing
// outside a namespace made for them is ever touched.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/ip_driver.h"
#include "platform/devices/device_io_control.h"
#include "platform/devices/network_devices.h"
#include "platform/files/dos_devices.h"
#include "platform/files/file_flags.h"
#include "platform/files/file_io.h"
#include "tests/config/network_registry.h"
#include "tests/support/network_namespace.h"
#include "thread/qor_thread.h"

namespace {

constexpr char kInsideVariable[] = "KX_TEST_IN_NETNS";
constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

TEST(NetworkNamespace, InNamespaceTestsPass) {
  std::string why;
  if (!kxtest::CanMakeNetworkNamespace(&why)) GTEST_SKIP() << why;
  const kxtest::RunResult r = kxtest::RunInNetworkNamespace(
      SelfPath(), {"--gtest_filter=InNamespace*"}, {std::string(kInsideVariable) + "=1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << r.out;
}

// The output of a command.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// "10.0.0.1/16 brd 10.0.255.255" for each IPv4 address of the interface.
std::vector<std::string> Addresses(const std::string& name) {
  std::vector<std::string> out;
  const std::string text = Output("ip -4 -o addr show dev " + name);
  size_t at = 0;
  while ((at = text.find(" inet ", at)) != std::string::npos) {
    at += 6;
    const size_t end = text.find(" scope", at);
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

std::string MacOf(const std::string& name) {
  const std::string text = Output("ip -o link show dev " + name);
  const size_t at = text.find("link/ether ");
  if (at == std::string::npos) return "";
  std::string mac = text.substr(at + 11, 17);
  for (char& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return mac;
}

bool Defined(const std::string& name) {
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

class InNamespace : public kxtest::NetworkRegistryTest {
 protected:
  void SetUp() override {
    if (std::getenv(kInsideVariable) == nullptr) {
      GTEST_SKIP() << "runs inside the namespace that NetworkNamespace.InNamespaceTestsPass makes";
    }
    NetworkRegistryTest::SetUp();
    std::system("ip link del kxa 2>/dev/null");
    Shell("ip link add kxa type veth peer name kxb");
    Shell("ip addr add 192.0.2.9/24 dev kxa && ip addr add 198.51.100.1/24 dev kxa");
    Shell("ip addr add 203.0.113.5/24 dev kxb");
    index_ = static_cast<int>(if_nametoindex("kxa"));
    ASSERT_GT(index_, 0);
  }

  // A device through its DOS device name, as the library opens one.
  HANDLE Open(const std::string& target, DWORD access) {
    const std::string name = "kxdev" + std::to_string(++opened_);
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str())) return nullptr;
    HANDLE h = CreateFileA(("\\\\.\\" + name).c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  int opened_ = 0;

  int index_ = 0;
};

TEST_F(InNamespace, ResetMakesTheAddressTheInterfacesOnlyOne) {
  CIPDriver::Reset("10.0.0.1", "255.255.0.0", index_);
  EXPECT_EQ(Addresses("kxa"), (std::vector<std::string>{"10.0.0.1/16 brd 10.0.255.255"}));
  EXPECT_EQ(Addresses("kxb"), (std::vector<std::string>{"203.0.113.5/24"}));
  EXPECT_TRUE(Defined("Ip"));  // the DOS device name stays
  CIPDriver::Reset("10.20.30.40", "255.255.255.255", index_);
  EXPECT_EQ(Addresses("kxa"), (std::vector<std::string>{"10.20.30.40/32"}));
}

TEST_F(InNamespace, ResetToZeroRemovesAndUnknownContextsChangeNothing) {
  CIPDriver::Reset("10.0.0.1", "255.255.0.0", 999);
  EXPECT_EQ(Addresses("kxa").size(), 2u);
  // Only the low 16 bits are the context.
  CIPDriver::Reset("0.0.0.0", "0.0.0.0", index_ + 0x10000);
  EXPECT_TRUE(Addresses("kxa").empty());
  EXPECT_EQ(Addresses("kxb").size(), 1u);
}

TEST_F(InNamespace, IpDeviceRefusesBadRequests) {
  IPSetAddressRequest request{};
  request.Context = static_cast<USHORT>(index_);
  const unsigned char address[4] = {10, 0, 0, 1};
  const unsigned char mask[4] = {255, 255, 0, 255};  // not contiguous
  std::memcpy(&request.Address, address, 4);
  std::memcpy(&request.SubnetMask, mask, 4);
  DWORD returned = 7;

  HANDLE read_only = Open("\\Device\\Ip", kRead);
  ASSERT_NE(read_only, nullptr);
  EXPECT_FALSE(DeviceIoControl(read_only, IOCTL_IP_SET_ADDRESS, &request, sizeof request, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(read_only);

  HANDLE ip = Open("\\Device\\IP", kReadWrite);
  ASSERT_NE(ip, nullptr);
  const struct {
    DWORD code;
    DWORD size;
    USHORT context;
    DWORD error;
  } cases[] = {
      {IOCTL_IP_SET_ADDRESS, sizeof request, static_cast<USHORT>(index_), ERROR_INVALID_PARAMETER},  // mask
      {IOCTL_IP_SET_ADDRESS, 8, static_cast<USHORT>(index_), ERROR_INVALID_PARAMETER},
      {IOCTL_IP_SET_ADDRESS, sizeof request, 999, ERROR_INVALID_PARAMETER},
      {IOCTL_NDIS_QUERY_GLOBAL_STATS, sizeof request, static_cast<USHORT>(index_), ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    request.Context = c.context;
    EXPECT_FALSE(DeviceIoControl(ip, c.code, &request, c.size, nullptr, 0, &returned, nullptr)) << c.code;
    EXPECT_EQ(GetLastError(), c.error) << c.code << " " << c.size << " " << c.context;
    EXPECT_EQ(returned, 0u);
  }
  EXPECT_EQ(Addresses("kxa").size(), 2u);  // nothing was changed
  // Removing looks at no mask.
  request.Context = static_cast<USHORT>(index_);
  request.Address = 0;
  EXPECT_TRUE(DeviceIoControl(ip, IOCTL_IP_SET_ADDRESS, &request, sizeof request, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(Addresses("kxa").empty());
  CloseHandle(ip);
}

TEST_F(InNamespace, AdapterDeviceAnswersTheHardwareAddressOnly) {
  EXPECT_EQ(OpenNtDevice("\\Device\\nosuch", kRead), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenNtDevice("\\Device\\KXA", kRead), nullptr);  // interface names keep their case
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE kxa = Open("\\Device\\kxa", kRead);
  HANDLE lo = Open("\\Device\\lo", kRead);
  ASSERT_NE(kxa, nullptr);
  ASSERT_NE(lo, nullptr);
  DWORD oid = OID_802_3_CURRENT_ADDRESS;
  DWORD other_oid = 0x01010101;
  unsigned char out[4096];
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(kxa, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, out, sizeof out, &returned, nullptr));
  ASSERT_EQ(returned, 6u);
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", out[0], out[1], out[2], out[3], out[4], out[5]);
  EXPECT_EQ(text, MacOf("kxa"));

  const struct {
    HANDLE device;
    DWORD code;
    DWORD* in;
    DWORD out_size;
    DWORD error;
  } cases[] = {
      {kxa, IOCTL_NDIS_QUERY_GLOBAL_STATS, &other_oid, sizeof out, ERROR_NOT_SUPPORTED},
      {kxa, IOCTL_IP_SET_ADDRESS, &oid, sizeof out, ERROR_NOT_SUPPORTED},
      {kxa, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, ERROR_INSUFFICIENT_BUFFER},
      {kxa, IOCTL_NDIS_QUERY_GLOBAL_STATS, nullptr, sizeof out, ERROR_INVALID_PARAMETER},
      {lo, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof out, ERROR_NOT_SUPPORTED},  // not 802.3
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DeviceIoControl(c.device, c.code, c.in, c.in ? 4 : 0, out, c.out_size, &returned, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(returned, 0u);
  }
  Shell("ip link del kxa");
  EXPECT_FALSE(DeviceIoControl(kxa, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  CloseHandle(kxa);
  CloseHandle(lo);
}

TEST_F(InNamespace, GetMacAddrDefinesTheNameOnlyForTheQuery) {
  Shell("ip link set dev kxa address 00:a0:c9:12:34:56");
  std::string mac;
  EXPECT_EQ(CIPDriver::GetMacAddr("kxa", mac), kMacAddrDone);
  EXPECT_EQ(mac, "00-A0-C9-12-34-56");
  EXPECT_FALSE(Defined("kxa"));

  // A name that was already defined stays defined, whatever it points to.
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "kxb", "\\Device\\kxb"));
  EXPECT_EQ(CIPDriver::GetMacAddr("kxb", mac), kMacAddrDone);
  EXPECT_EQ(mac, MacOf("kxb"));
  EXPECT_TRUE(Defined("kxb"));
  EXPECT_TRUE(Messages().empty());  // no messages while the debug switch is off
}

TEST_F(InNamespace, GetMacAddrFailuresLeaveMacAndAreDebugMessages) {
  COptionManager::EnableDebugMessages = 1;
  const std::string tid = std::to_string(CQORThread::ThisTID()) + ":";
  const struct {
    const char* adapter;
    std::uint16_t result;
    const char* message;
  } cases[] = {
      {"lo", kMacAddrDone, "DeviceIoControl returned an error = 50"},
      {"nosuch", kMacAddrDone, "CreateFile returned an error = 2"},
      {"bad/name", kMacAddrDeviceNameFailed, "DefineDosDevice returned an error creating the device = 87"},
  };
  for (const auto& c : cases) {
    std::string mac = "unchanged";
    EXPECT_EQ(CIPDriver::GetMacAddr(c.adapter, mac), c.result) << c.adapter;
    EXPECT_EQ(mac, "unchanged");
    EXPECT_EQ(Messages(), (std::vector<Message>{{3, tid + c.message}})) << c.adapter;
    EXPECT_FALSE(Defined(c.adapter));
  }
}

}  // namespace
