// CCompressionAdapter: the adapter of chain flag 1. It stands in the chain directly above the
// bottom adapter (below encryption and byte order) where a compression stage belongs, and
// compresses nothing: every value and raw run goes to the same operation of the next adapter
// unchanged (a bool stays a bool), so a chain with it writes exactly the bytes of the chain
// without it. It owns the adapter below it.
#pragma once

#include "stream/forwarding_adapter.h"

class CCompressionAdapter : public CForwardingAdapter {
 public:
  explicit CCompressionAdapter(CAdapter* next);
};
