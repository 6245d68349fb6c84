#include "stream/object_stream.h"

#include "stream/adapter.h"
#include "stream/bandwidth_collar.h"
#include "stream/compression_adapter.h"
#include "stream/encryption_adapter.h"
#include "stream/ndr_adapter.h"
#include "stream/no_medium_adapter.h"
#include "stream/streamable_object.h"
#include "stream/string_encoding.h"
#include "stream/time_encoding.h"

CObjectStream::CObjectStream()
    : m_pAdapter(nullptr),
      m_bFail(false),
      m_bBandwidthLimit(false),
      m_nChainFlags(kDefaultChainFlags),
      m_nSessionKey(0) {}

CObjectStream::CObjectStream(int flags) : CObjectStream() {
  m_nChainFlags = static_cast<std::uint16_t>(flags);
  m_pAdapter = new CNoMediumAdapter();
  BuildAdapterChain(flags);
}

CObjectStream::~CObjectStream() { delete m_pAdapter; }

// Compression, then encryption, then byte order, which always ends on top.
void CObjectStream::BuildAdapterChain(int flags) {
  if ((flags & kChainCompression) != 0) m_pAdapter = new CCompressionAdapter(m_pAdapter);
  if ((flags & kChainEncryption) != 0) m_pAdapter = new CEncryptionAdapter(m_pAdapter, this);
  if ((flags & kChainByteOrder) != 0) m_pAdapter = new CNDRAdapter(m_pAdapter);
}

int CObjectStream::SetBandwidthLimit(int capacity, int ticksPerRefill, os_event_semaphore& tick) {
  if (m_bFixedChain) return 0;
  if (m_bBandwidthLimit) RemoveBandwidthLimit();
  if (capacity == 0 && ticksPerRefill == 0) return 0;
  if (m_pAdapter == nullptr) return 0;
  // The link to the bottom adapter: the stream's own pointer when the bottom is the only
  // adapter, else the next-adapter field of the adapter just above it.
  CAdapter* above = nullptr;
  CAdapter* bottom = m_pAdapter;
  while (bottom->Next() != nullptr) {
    above = bottom;
    bottom = bottom->Next();
  }
  auto* collar = new CBandwidthCollar(bottom, capacity, ticksPerRefill, tick);
  if (above == nullptr) {
    m_pAdapter = collar;
  } else {
    above->ReplaceNext(collar);
  }
  m_bBandwidthLimit = true;
  return 0;
}

int CObjectStream::RemoveBandwidthLimit() {
  if (m_bFixedChain) return 0;
  if (m_pAdapter != nullptr) {
    while (m_pAdapter->Next() != nullptr) {
      CAdapter* above = m_pAdapter;
      m_pAdapter = above->ReplaceNext(nullptr);
      delete above;
    }
    BuildAdapterChain(m_nChainFlags);
  }
  m_bBandwidthLimit = false;
  return 0;
}

void CObjectStream::Flush(int kind) {
  if (m_pAdapter != nullptr) m_pAdapter->Flush(kind);
}
void CObjectStream::Reset() {
  if (m_pAdapter != nullptr) m_pAdapter->Reset();
}
bool CObjectStream::Connected() { return m_pAdapter != nullptr && m_pAdapter->Connected(); }
bool CObjectStream::Eof() { return m_pAdapter != nullptr && m_pAdapter->Eof(); }
bool CObjectStream::Good() { return m_pAdapter != nullptr && m_pAdapter->Good(); }
bool CObjectStream::Ok() { return m_pAdapter != nullptr && m_pAdapter->Ok(); }

CObjectStream& CObjectStream::operator<<(const CStreamableObject& value) {
  value.QORWrite(this);
  Flush(kFlushAfterWrite);
  return *this;
}

CObjectStream& CObjectStream::operator>>(CStreamableObject& value) {
  value.QORRead(this);
  Flush(kFlushAfterRead);
  return *this;
}

CObjectStream& CObjectStream::operator<<(const os_time& value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(os_time& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(const os_time_and_date& value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(os_time_and_date& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(const std::string& value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(std::string& value) {
  *m_pAdapter >> value;
  return *this;
}

CObjectStream& CObjectStream::operator<<(bool value) {
  *m_pAdapter << static_cast<unsigned int>(value ? 1 : 0);
  return *this;
}

// A bool whose unsigned int did not arrive in full keeps its value.
CObjectStream& CObjectStream::operator>>(bool& value) {
  unsigned int number = 0;
  *m_pAdapter >> number;
  if (m_pAdapter->Ok()) value = number != 0;
  return *this;
}

CObjectStream& CObjectStream::operator<<(double value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(float value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(std::uint64_t value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(__int64 value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(unsigned int value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(int value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(unsigned short value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(short value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(unsigned char value) {
  *m_pAdapter << value;
  return *this;
}
CObjectStream& CObjectStream::operator<<(char value) {
  *m_pAdapter << value;
  return *this;
}

CObjectStream& CObjectStream::operator>>(double& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(float& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(std::uint64_t& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(__int64& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(unsigned int& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(int& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(unsigned short& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(short& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(unsigned char& value) {
  *m_pAdapter >> value;
  return *this;
}
CObjectStream& CObjectStream::operator>>(char& value) {
  *m_pAdapter >> value;
  return *this;
}
