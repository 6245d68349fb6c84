// Text helpers shared by the command-line tools: numbers as users type them and bytes as
// hexadecimal digits.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// The whole text as a number, decimal or hexadecimal after "0x"; nothing when the text is not
// such a number or the number is above `max`.
inline std::optional<std::uint64_t> ParseNumber(std::string_view text,
                                                std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Two hexadecimal digits per byte, in upper or lower case, nothing between them.
inline std::string HexDigits(std::string_view bytes, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}
