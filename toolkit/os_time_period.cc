#include "toolkit/os_time_period.h"

#include <limits>
#include <ostream>

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t CheckedAdd(std::int64_t a, std::int64_t b) {
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) {
    throw os_time_toolkit_error("os_time_period: span out of range");
  }
  return a + b;
}

}  // namespace

os_time_period::os_time_period() : seconds_(0), microseconds_(0) {}

os_time_period::os_time_period(const __int64& seconds, long microseconds) : seconds_(0),
                                                                             microseconds_(0) {
  std::int64_t s = CheckedAdd(seconds, microseconds / kMicrosecondsPerSecond);
  std::int64_t us = microseconds % kMicrosecondsPerSecond;
  // Give both parts one sign.
  if (s > 0 && us < 0) {
    --s;
    us += kMicrosecondsPerSecond;
  } else if (s < 0 && us > 0) {
    ++s;
    us -= kMicrosecondsPerSecond;
  }
  seconds_ = s;
  microseconds_ = static_cast<std::int32_t>(us);
}

os_time_period os_time_period::from_microseconds(std::int64_t microseconds) {
  return os_time_period(microseconds / kMicrosecondsPerSecond,
                        static_cast<long>(microseconds % kMicrosecondsPerSecond));
}

std::int64_t os_time_period::to_microseconds() const {
  if (seconds_ > (kMax - 999999) / kMicrosecondsPerSecond ||
      seconds_ < (kMin + 999999) / kMicrosecondsPerSecond) {
    throw os_time_toolkit_error("os_time_period: span too long for microseconds");
  }
  return seconds_ * kMicrosecondsPerSecond + microseconds_;
}

os_time_period os_time_period::operator-() const {
  if (seconds_ == kMin) throw os_time_toolkit_error("os_time_period: span out of range");
  return os_time_period(-seconds_, -microseconds_);
}

os_time_period& os_time_period::operator+=(const os_time_period& other) {
  *this = os_time_period(CheckedAdd(seconds_, other.seconds_),
                         static_cast<long>(microseconds_) + other.microseconds_);
  return *this;
}

os_time_period& os_time_period::operator-=(const os_time_period& other) {
  return *this += -other;
}

void os_time_period::print(std::ostream& out) const {
  const bool negative = seconds_ < 0 || microseconds_ < 0;
  // Magnitudes as unsigned, so the most negative count prints too.
  const std::uint64_t s = negative ? 0 - static_cast<std::uint64_t>(seconds_)
                                   : static_cast<std::uint64_t>(seconds_);
  const std::uint32_t us = static_cast<std::uint32_t>(negative ? -microseconds_ : microseconds_);
  std::string part = std::to_string(us);
  out << (negative ? "-" : "") << s << "." << std::string(6 - part.size(), '0') << part << " s";
}

std::ostream& operator<<(std::ostream& out, const os_time_period& period) {
  period.print(out);
  return out;
}
