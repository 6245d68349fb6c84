#include "toolkit/os_time_toolkit.h"

#include <vector>

#include "toolkit/os_time_zone.h"

namespace {

// The largest text one format may produce; strftime output is bounded by this.
constexpr std::size_t kMaxFormatted = 1 << 16;

std::mutex& ToolkitMutex() {
  static std::mutex mutex;
  return mutex;
}
int g_toolkit_count = 0;

}  // namespace

void os_init_time_toolkit() {
  std::lock_guard<std::mutex> lock(ToolkitMutex());
  if (g_toolkit_count++ == 0) {
    os_time_zone::greenwich();
    os_time_zone::local();
  }
}

void os_exit_time_toolkit() {
  std::lock_guard<std::mutex> lock(ToolkitMutex());
  if (g_toolkit_count > 0) --g_toolkit_count;
}

bool os_time_toolkit_started() {
  std::lock_guard<std::mutex> lock(ToolkitMutex());
  return g_toolkit_count > 0;
}

std::string os_format_time(const std::string& format, const std::tm& fields) {
  if (format.empty()) return std::string();
  // strftime returns 0 both when the buffer is too small and when the text is empty, so the
  // buffer grows up to a bound and an empty text is the answer past it.
  std::size_t size = format.size() * 4 + 64;
  while (size <= kMaxFormatted) {
    std::vector<char> buffer(size);
    std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &fields);
    if (n > 0) return std::string(buffer.data(), n);
    size *= 2;
  }
  return std::string();
}

std::string os_default_format::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

void os_default_format::set(const std::string& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = format;
}
