// Copying a file's protection onto another file: what a file that replaces another must carry
// so that the replacement is not more (or less) open than the file it replaces.
//
// CopyFileProtection(from, to) gives `to` the owner and group of `from` (as far as the process
// may: only root gives files away, an owner may give a file a group it belongs to), then its
// permission bits (setuid, setgid and sticky included), then its POSIX access ACL; when `from`
// has no ACL, an ACL that `to` inherited is removed. A volume without ACLs skips that step.
// Names are in the library's path forms; `to` is opened as _open opens it, so a temporary
// name this process reserved is reached only as its reserved file. Returns 0, or -1 with errno
// when either file cannot be opened or the permission bits or ACL cannot be set.
#pragma once

int CopyFileProtection(const char* from, const char* to);
