// The files of kxreg export and import: named as the layer names files (drive paths such as
// c:\exp.reg in the prefix's drive_c, host paths, paths relative to the current directory),
// read with a bound (export replaces its file through platform/files/replace_file.h). Every
// failure gives false with *why in the host's words ("No such file or directory", "Is a
// directory") or the system's for a path the layer cannot resolve.
#pragma once

#include <string>

// The host path of a FILE argument.
bool ResolveFileArgument(const std::string& given, std::string* host_path, std::string* why);

// Whether anything exists at host_path.
bool FileExists(const std::string& host_path);

// The whole of a regular file (anything else, such as a FIFO or a device, is refused at once
// with "not a regular file"), refused without reading on when it is larger than a registry file
// can be or holds a line longer than one can.
bool ReadRegFileBytes(const std::string& host_path, std::string* bytes, std::string* why);
