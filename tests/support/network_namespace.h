// Running a program in a network namespace of its own (unshare -n), so that tests can make,
// address and remove interfaces without touching the machine's. Each run gets a fresh
// namespace holding only a loopback interface; it disappears when the program ends.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kxtest {

// The program's path found along PATH, or empty.
std::string FindProgram(const std::string& name);

// True when namespaces can be made here and `ip` (iproute2) exists; else false with the
// reason, for GTEST_SKIP.
bool CanMakeNetworkNamespace(std::string* why);

// Runs the program in a new network namespace.
RunResult RunInNetworkNamespace(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {});

// Runs a shell script in a new network namespace.
RunResult RunShellInNetworkNamespace(const std::string& script, const std::vector<std::string>& env = {});

}  // namespace kxtest
