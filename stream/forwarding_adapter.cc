#include "stream/forwarding_adapter.h"

template class CForwardingAdapterOver<CAdapter>;

CForwardingAdapter::CForwardingAdapter(CAdapter* next) : CForwardingAdapterOver<CAdapter>(next) {}
