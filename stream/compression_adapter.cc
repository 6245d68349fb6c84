#include "stream/compression_adapter.h"

CCompressionAdapter::CCompressionAdapter(CAdapter* next) : CForwardingAdapter(next) {}
