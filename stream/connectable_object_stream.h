// CConnectableObjectStream: an object stream that carries a connection, over any bottom
// adapter (the transport) that the caller hands over and the stream owns. Whoever runs the
// connection agrees the session key and decides when the stream is secured, and tells the
// stream with SetSessionKey and SetStreamSecured; an encryption adapter in the chain (chain
// flag 2) encrypts from its first operation after the stream reports itself secured, keyed
// from the session key it finds then. A new stream is not secured and its key is 0.
#pragma once

#include <cstdint>

#include "stream/object_stream.h"

class CConnectableObjectStream : public CObjectStream {
 public:
  // Takes ownership of `bottom` and stacks the chain flags' adapters over it.
  explicit CConnectableObjectStream(CAdapter* bottom, int flags = kDefaultChainFlags);
  ~CConnectableObjectStream() override;

  void SetSessionKey(std::uint64_t key) { m_nSessionKey = key; }
  void SetStreamSecured(bool secured) { m_bSecured = secured; }
  bool IsStreamSecured() const override { return m_bSecured; }

 private:
  bool m_bSecured;
};
