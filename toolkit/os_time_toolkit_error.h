// The exception of the date and time toolkit.
//
// Every toolkit operation that is given a value it cannot represent (a date outside the
// supported years, a time field out of range, an instant that cannot be converted) or that
// cannot read the clock throws os_time_toolkit_error; what() names the operation and the value.
#pragma once

#include <stdexcept>
#include <string>

class os_time_toolkit_error : public std::runtime_error {
 public:
  explicit os_time_toolkit_error(const std::string& what) : std::runtime_error(what) {}
};
