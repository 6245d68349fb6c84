#include "stream/ndr_adapter.h"

#include <utility>

template class CNDRAdapterOver<CAdapter>;

void SwapBytes(void* data, int count) {
  unsigned char* low = static_cast<unsigned char*>(data);
  unsigned char* high = low + count - 1;
  while (count > 1) {
    std::swap(*low++, *high--);
    count -= 2;
  }
}

CNDRAdapter::CNDRAdapter(CAdapter* next) : CNDRAdapterOver<CAdapter>(next) {}
