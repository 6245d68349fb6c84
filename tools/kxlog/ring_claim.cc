#include "tools/kxlog/ring_claim.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/kernel/file_mapping.h"
#include "platform/prefix.h"

namespace kxlog {

namespace {

// The effective user of process `pid`, from /proc; nothing when it has ended.
std::optional<uid_t> EffectiveUserOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (fields >> real >> effective) return static_cast<uid_t>(effective);
    return std::nullopt;
  }
  return std::nullopt;
}

bool IsForwarderUser(const Prefix& prefix, uid_t uid) { return uid == 0 || uid == prefix.Owner(); }

}  // namespace

bool MayForward(const Prefix& prefix) { return IsForwarderUser(prefix, geteuid()); }

bool ClaimRing(HANDLE ring, const Prefix& prefix, std::string* why, std::string* note) {
  note->clear();
  pid_t holder = 0;
  const int error = LockMappingForProcess(ring, &holder);
  if (error == 0) return true;
  if (error != EAGAIN) {
    *why = "cannot lock the log ring KestrixLoggingBuffer: " + std::string(std::strerror(error));
    return false;
  }
  // A holder this process cannot see (another pid namespace) or one that ended meanwhile is
  // taken for a forwarder: a restart tries again.
  const std::optional<uid_t> user = holder > 0 ? EffectiveUserOf(holder) : std::nullopt;
  if (!user || IsForwarderUser(prefix, *user)) {
    *why = "another kxlog -f --journal " + (holder > 0 ? "(pid " + std::to_string(holder) + ") " : std::string()) +
           "forwards this ring";
    return false;
  }
  *note = "pid " + std::to_string(holder) + " of " + DescribeUser(*user) +
          " holds the log ring's forwarding lock; it forwards nothing, so this forwarder goes on without it";
  return true;
}

}  // namespace kxlog
