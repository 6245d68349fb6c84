// kxnet: the machine's network configuration as the library sees it.
//
//   kxnet sync           writes the host's interfaces into the registry places that local
//                        address discovery and the IP driver read
//   kxnet show [--json]  runs local address discovery with the option set's default address
//                        and prints the local-address set, or the message that ended it
//   kxnet mac NAME       the hardware address of adapter NAME, as CIPDriver::GetMacAddr gives it
//
// Exit status 0 on success, 1 on failure (a usage error, an unwritable registry, discovery that
// ended the process, an adapter without a hardware address).
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/ip_driver.h"
#include "platform/net/host_interfaces.h"
#include "platform/prefix.h"
#include "platform/win_error.h"
#include "tools/kxnet/net_show.h"
#include "tools/kxnet/net_sync.h"
#include "tools/tool_main.h"
#include "tools/tool_options.h"
#include "tools/tool_output.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "kxnet: " << message << "\n";
  return 1;
}

int Sync() {
  std::vector<HostInterface> interfaces;
  if (!ListHostInterfaces(&interfaces)) {
    return Fail("cannot read the host's interfaces: " + Win32ErrorText(GetLastError()));
  }
  std::string error;
  std::vector<std::string> warnings;
  const bool synced = SyncRegistry(interfaces, &warnings, &error);
  for (const std::string& warning : warnings) std::cerr << "kxnet: warning: " << warning << "\n";
  if (!synced) return Fail(error);
  return 0;
}

int Mac(const std::string& name) {
  std::string mac;
  if (CIPDriver::GetMacAddr(name, mac) != kMacAddrDone) {
    return Fail("cannot define or remove the DOS device name " + name);
  }
  if (mac.empty()) return Fail(name + ": no such adapter, or it has no 802.3 hardware address");
  std::cout << mac << "\n";
  return 0;
}

// The names of the host's interfaces that have an 802.3 hardware address, the ones mac
// answers for, for completing mac's NAME (none when they cannot be read).
std::vector<std::string> InterfaceNames(std::size_t) {
  std::vector<HostInterface> interfaces;
  std::vector<std::string> names;
  if (!ListHostInterfaces(&interfaces)) return names;
  for (const HostInterface& link : interfaces) {
    if (link.ethernet) names.push_back(link.name);
  }
  return names;
}

const ToolTable& Table() {
  static const ToolTable table{
      .name = "kxnet",
      .commands =
          {
              {.name = "sync",
               .help = "Writes the host's network interfaces (all but loopback) into the registry: the Tcpip\n"
                       "Linkage Route list, each adapter's Parameters\\Tcpip addresses and masks (DHCP-assigned\n"
                       "ones as DhcpIPAddress), the NetworkCards titles and the Windows 95 NetTrans keys,\n"
                       "replacing what an earlier sync wrote. An interface whose name cannot be a key of its\n"
                       "own (a backslash or a double quote in it, Tcpip, Class, another service's key) is left\n"
                       "out with a warning.\n"},
              {.name = "show",
               .help = "Finds the machine's addresses in the registry as the library does, with the\n"
                       "DefaultProtocol and DefaultAddress options, and prints them in order, one a line\n"
                       "(address and mask), then the host's IPv6 addresses, which the library does not use;\n"
                       "the library's messages go to standard error. Before any sync it says to run\n"
                       "'kxnet sync' first.\n",
               .options = {{.name = "json", .help = "one JSON object instead"}}},
              {.name = "mac",
               .operands = "NAME",
               .help = "Prints the hardware address of the adapter NAME (a host interface), as six\n"
                       "hexadecimal pairs joined by '-'.\n",
               .min_operands = 1,
               .max_operands = 1,
               .complete_operand = InterfaceNames},
          },
      .description = "The machine's network configuration as the Kestrix library sees it, in the registry of\n"
                     "the prefix ($KESTRIX_PREFIX).\n",
      .epilogue = "Exit status: 0 success; 1 failure (interfaces that cannot be read, a registry that\n"
                  "cannot be written, no such adapter); 2 a usage error; standard error says which.\n"};
  return table;
}

// The tool's run; main wraps it so that an escaped exception is a clear error.
int ToolMain(int argc, char** argv) {
  ToolArguments args;
  if (std::optional<int> done = ParseToolArguments(Table(), argc, argv, &args)) return *done;
  // Every command works in the prefix's registry: a prefix that cannot be opened is told as such.
  std::string error;
  if (Prefix::Get(&error) == nullptr) return Fail(error);
  const std::string& command = args.CommandName();
  if (command == "sync") return WithOutputWritten("kxnet", Sync());
  if (command == "show") return WithOutputWritten("kxnet", Show(args.Has("json")));
  return WithOutputWritten("kxnet", Mac(args.Operands()[0]));
}

}  // namespace

int main(int argc, char** argv) {
  return RunTool("kxnet", [argc, argv] { return ToolMain(argc, argv); });
}
