// What kxattr tells a person for a Win32 error code: the host's words for the failures of
// reaching a file, kxattr's own for what this system cannot do, and otherwise the system's
// message (Win32ErrorText).
#pragma once

#include <string>

#include "platform/win_types.h"

std::string ErrorText(DWORD error);

// Why kxattr leaves a symbolic link it was given alone.
inline constexpr char kLinkNotChangedText[] = "a symbolic link: kxattr does not change the file it names";
