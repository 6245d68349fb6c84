#include "tools/kxlog/ring_claim.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/file_mapping.h"

namespace kxlog {

bool ClaimRing(HANDLE ring, std::string* why) {
  pid_t holder = 0;
  const int error = LockMappingForProcess(ring, &holder);
  if (error == 0) return true;
  if (error != EAGAIN) {
    *why = "cannot lock the log ring KestrixLoggingBuffer: " + std::string(std::strerror(error));
    return false;
  }
  *why = "another kxlog -f --journal " + (holder > 0 ? "(pid " + std::to_string(holder) + ") " : std::string()) +
         "forwards this ring";
  return false;
}

}  // namespace kxlog
