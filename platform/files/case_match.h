// Case-insensitive lookup of host paths, for the NT calls that ask for it (OBJ_CASE_INSENSITIVE).
// Host file names are case-sensitive; this finds, component by component, the entry that
// matches without regard to ASCII case where the name as written does not exist.
#pragma once

#include <string>

// The existing path that `host_path` (absolute, normal) names without regard to case: each
// component that exists as written is kept; another is replaced by the first directory entry
// (in directory order) equal to it without regard to case; once none matches, the rest is kept
// as written, so a missing file still gets its directory's real spelling.
std::string MatchPathCase(const std::string& host_path);
