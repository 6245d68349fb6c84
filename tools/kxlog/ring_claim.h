// One kxlog -f --journal per log ring: the forwarder claims the ring it has attached.
//
// The claim is a lock on the ring's own file (LockMappingForProcess), held until the forwarder
// ends. Removing or renaming a file (the prefix's journal-position, or the ring's name, after
// which new writers make a ring of their own) cannot undo it, so a second forwarder of the same
// ring always finds it.
//
// Only the prefix's owner and root forward its ring (MayForward). Every process of a shared
// prefix's group opens the ring for writing and so may take the same lock; a lock held by a
// process of any other user is therefore no forwarder's, and the forwarder goes on without
// it instead of waiting for it: a member cannot keep the journal from getting the ring. Those
// forwarders are then still kept to one by the lock on journal-position, a file only the owner
// and root can open (journal_position.h).
//
// Called by the forwarder's main thread before it follows the ring.
#pragma once

#include <string>

#include "platform/win_types.h"

class Prefix;

namespace kxlog {

// True when this process may forward the prefix's ring: it runs as the prefix's owner or root.
bool MayForward(const Prefix& prefix);

// Claims `ring` (a handle of the attached log ring). True when this process may go on: it
// holds the claim, or the process holding it is no forwarder, and *note (else empty) says so.
// False with the reason: "another kxlog -f --journal (pid N) forwards this ring", or the
// host's error.
bool ClaimRing(HANDLE ring, const Prefix& prefix, std::string* why, std::string* note);

}  // namespace kxlog
