#include "log/stat_header.h"

#include <algorithm>

int StatTableEntries(const SStatHeader& header, std::size_t size) {
  std::size_t limit = std::min<std::size_t>(size, header.HeaderLength());
  if (limit < kStatHeaderFixedSize) return 0;
  std::size_t fit = (limit - kStatHeaderFixedSize) / kStatEntrySize;
  return static_cast<int>(std::min<std::size_t>(fit, header.MaxObjects()));
}
