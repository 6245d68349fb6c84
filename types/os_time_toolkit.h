// The date and time toolkit's start and stop.
//
// os_init_time_toolkit() and os_exit_time_toolkit() are counted: the toolkit is started by the
// first init and stopped by the exit that matches it, so nested holders work. An os_time_toolkit
// object calls init in its constructor and exit in its destructor; a program holds one for its
// run. Starting reads the host's zone settings (so a TZ set before that is used); the values
// themselves also work while the toolkit is not started.
#pragma once

#include <ctime>
#include <string>

void os_init_time_toolkit();
void os_exit_time_toolkit();
// Whether at least one init has not been matched by an exit yet.
bool os_time_toolkit_started();

class os_time_toolkit {
 public:
  os_time_toolkit() { os_init_time_toolkit(); }
  ~os_time_toolkit() { os_exit_time_toolkit(); }
  os_time_toolkit(const os_time_toolkit&) = delete;
  os_time_toolkit& operator=(const os_time_toolkit&) = delete;
};

// The toolkit's formatting: `format` with strftime conversions applied to `fields`.
// An empty format gives an empty string.
std::string os_format_time(const std::string& format, const std::tm& fields);
