#include "stream/file_object_stream.h"

#include "stream/binary_stream_adapter.h"

CFileObjectStream::CFileObjectStream(std::fstream* file, int flags) : CObjectStream() {
  m_nChainFlags = static_cast<std::uint16_t>(flags);
  m_pAdapter = new CBinaryStreamAdapter(file);
  BuildAdapterChain(flags);
}

CFileObjectStream::~CFileObjectStream() = default;
