// One kxlog -f --journal per log ring: the forwarder claims the ring it has attached.
//
// The claim is a lock on the ring's own file (LockMappingForProcess), held until the forwarder
// ends. Removing or renaming a file (the prefix's journal-position, or the ring's name, after
// which new writers make a ring of their own) cannot undo it, so a second forwarder of the same
// ring always finds it.
//
// Called by the forwarder's main thread before it follows the ring.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace kxlog {

// Claims `ring` (a handle of the attached log ring). False with the reason: "another kxlog -f
// --journal (pid N) forwards this ring", or the host's error.
bool ClaimRing(HANDLE ring, std::string* why);

}  // namespace kxlog
