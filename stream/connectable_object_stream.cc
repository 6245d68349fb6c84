#include "stream/connectable_object_stream.h"

CConnectableObjectStream::CConnectableObjectStream(CAdapter* bottom, int flags)
    : CObjectStream(), m_bSecured(false) {
  m_nChainFlags = static_cast<std::uint16_t>(flags);
  m_pAdapter = bottom;
  BuildAdapterChain(flags);
}

CConnectableObjectStream::~CConnectableObjectStream() = default;
