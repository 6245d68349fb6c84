// Runs local address discovery in its own process, since it may end that process.
//
//   discovery_child PROTOCOL ADDRESS   the default address: ADDRESS read with protocol 0 (an
//                                      empty text is the IP address 0), then given PROTOCOL
// Messages go to the prefix's log ring. Prints each local address on a line, then "returned".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "types/qor_address.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: discovery_child PROTOCOL ADDRESS\n");
    return 2;
  }
  const std::string text = argv[2];
  CQORAddress default_address = text.empty() ? CQORAddress(std::uint64_t{0}, QOR_PROT_IP)
                                             : CQORAddress(text, QOR_PROT_UNKNOWN);
  default_address.Protocol(static_cast<unsigned short>(std::atoi(argv[1])));
  CLoggingInterface::Make(kLogNoEvent);
  std::cout.flush();
  CQORAddress::InitializeLocalAddresses(default_address);
  for (const CQORAddress& a : CQORAddress::GetLocalAddresses()) std::cout << a << "\n";
  std::cout << "returned" << std::endl;
  CLoggingInterface::Destroy();
  CShmManager::Destroy();
  return 0;
}
