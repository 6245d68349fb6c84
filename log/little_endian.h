// Unsigned little-endian numbers kept as bytes, for layouts that other processes or stored
// files share: each value is assembled from and spread into its bytes one by one, so the
// result does not depend on the host's byte order or on the alignment of the bytes.
#pragma once

#include <cstddef>
#include <type_traits>

template <typename T>
T LoadLE(const unsigned char* bytes) {
  static_assert(std::is_unsigned_v<T>);
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

template <typename T>
void StoreLE(unsigned char* bytes, T value) {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<unsigned char>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}
