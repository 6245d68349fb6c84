// kxattr's -R: the paths given and, below each directory among them, every file and directory,
// depth first, the names of a directory in byte order. Symbolic links below a given path are
// passed over, neither visited nor followed, so a walk stays inside the trees it was given and
// ends (a path given that is a link is visited as given). A child is named by its
// parent's path as given (drive or host form), a separator, and its name. A directory that
// cannot be listed, and a name the file layer cannot reach (one holding a backslash, which the
// layer reads as a separator), are passed to `failed` with the reason; the walk goes on.
// Each directory is listed from a descriptor: a path given is reached by the host-path walker
// (platform/files/host_walk.h), a directory below it is opened relative to its parent's
// descriptor without following a link, so a name swapped for a link while the walk goes on
// lists nothing behind the link. Used by one thread at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

void WalkPaths(const std::vector<std::string>& paths, bool recursive,
               const std::function<void(const std::string& path)>& visit,
               const std::function<void(const std::string& path, const std::string& why)>& failed);
