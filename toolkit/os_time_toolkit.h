// The date and time toolkit's start and stop.
//
// os_init_time_toolkit() and os_exit_time_toolkit() are counted: the toolkit is started by the
// first init and stopped by the exit that matches it, so nested holders work. An os_time_toolkit
// object calls init in its constructor and exit in its destructor; a program holds one for its
// run. Starting makes the two zone objects; the values themselves also work while the toolkit
// is not started. An exit without a matching init does nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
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

// A process-wide default format (os_date's and os_time's), safe to read and set from any
// thread.
class os_default_format {
 public:
  explicit os_default_format(const char* initial) : format_(initial) {}
  std::string get() const;
  void set(const std::string& format);

 private:
  mutable std::mutex mutex_;
  std::string format_;
};

// a / b rounded toward negative infinity (b > 0): splits second counts into days and seconds
// of the day also before 1970.
inline std::int64_t os_floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
