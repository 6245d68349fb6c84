#include "stream/buffer_encoding.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "debug/debug_message.h"
#include "mem/buffer.h"
#include "stream/adapter.h"
#include "stream/object_stream.h"

namespace {

void DebugSize(const char* text, unsigned int size) {
  WriteDebugMessage(text + std::to_string(size));
}

}  // namespace

bool ReadBufferBytes(CAdapter& a, CBuffer& buffer, unsigned int size) {
  // The common case: the medium vouches for the whole size (or it is small), one read.
  const std::uint64_t available = a.BytesAvailable();
  if (size <= kBufferReadChunk || (available != kUnknownBytesAvailable && size <= available)) {
    buffer.AllocateNewBuffer(size, nullptr);
    if (buffer.Size() != size) {
      a.SetFailed();  // no memory for it
      return false;
    }
    a >> buffer;
    if (a.Ok()) return true;
    buffer.AllocateNewBuffer(0, nullptr);
    return false;
  }
  // Otherwise grow with the bytes that arrive, a bounded piece at a time, doubling the storage.
  CBuffer store;
  unsigned int have = 0;
  while (have < size) {
    const unsigned int piece = std::min(kBufferReadChunk, size - have);
    if (have + piece > store.Size()) {
      const std::uint64_t doubled = 2ull * store.Size();
      const unsigned int capacity = static_cast<unsigned int>(
          std::min<std::uint64_t>(size, std::max<std::uint64_t>(doubled, have + piece)));
      CBuffer grown(capacity);
      if (grown.Size() != capacity) break;  // no memory for it
      if (have != 0) std::memcpy(grown.Data(), store.Data(), have);
      store.Swap(grown);
    }
    CBuffer window(static_cast<unsigned char*>(store.Data()) + have, piece);
    a >> window;
    if (!a.Ok()) break;
    have += piece;
  }
  buffer.AllocateNewBuffer(0, nullptr);
  if (have != size) {
    a.SetFailed();
    return false;
  }
  buffer.Swap(store);
  return true;
}

CObjectStream& CObjectStream::operator<<(const CBuffer& value) {
  if (DebugMessagesOn()) DebugSize("sending CBuffer.Size()=", value.Size());
  *m_pAdapter << value.Size();
  *m_pAdapter << value;
  if (DebugMessagesOn()) WriteDebugMessage("CBuffer Sent");
  return *this;
}

CObjectStream& CObjectStream::operator>>(CBuffer& value) {
  unsigned int size = 0;
  *m_pAdapter >> size;
  if (DebugMessagesOn()) DebugSize("Receiving CBuffer.Size()=", size);
  if (m_pAdapter->Good() && ReadBufferBytes(*m_pAdapter, value, size)) {
    if (DebugMessagesOn()) WriteDebugMessage("CBuffer Received");
    return *this;
  }
  if (DebugMessagesOn()) WriteDebugMessage("CBuffer receive failure");
  value.AllocateNewBuffer(0, nullptr);
  return *this;
}
