#include "tests/support/network_namespace.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace kxtest {

std::string FindProgram(const std::string& name) {
  // The sbin folders too: a test run by a user whose PATH lacks them still finds ip.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool CanMakeNetworkNamespace(std::string* why) {
  if (geteuid() != 0) {
    *why = "making a network namespace and interfaces needs root";
    return false;
  }
  const std::string unshare = FindProgram("unshare");
  const std::string ip = FindProgram("ip");
  if (unshare.empty() || ip.empty()) {
    *why = "unshare (util-linux) or ip (iproute2) is not installed";
    return false;
  }
  const RunResult r = Run(unshare, {"-n", ip, "link", "add", "kxprobe0", "type", "veth", "peer", "name", "kxprobe1"});
  if (r.status != 0) {
    *why = "cannot make a network namespace with a veth pair here: " + r.err;
    return false;
  }
  return true;
}

RunResult RunInNetworkNamespace(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env) {
  std::vector<std::string> all = {"-n", program};
  all.insert(all.end(), args.begin(), args.end());
  return Run(FindProgram("unshare"), all, env);
}

RunResult RunShellInNetworkNamespace(const std::string& script, const std::vector<std::string>& env) {
  return RunInNetworkNamespace("/bin/sh", {"-ec", script}, env);
}

}  // namespace kxtest
