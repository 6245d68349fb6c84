#include "stream/binary_stream_adapter.h"

#include "mem/buffer.h"

namespace {

// Width of the adapter bool on the medium: its byte repeated this many times.
constexpr int kBoolRepeat = 4;

// The widest value moved a byte at a time (the 64-bit integers and doubles).
constexpr std::streamsize kByteByByte = 8;

}  // namespace

CBinaryStreamAdapter::CBinaryStreamAdapter(std::fstream* file)
    : CAdapter(nullptr),
      m_pFile(file),
      m_pState(file),
      m_pBuffer(file != nullptr ? file->rdbuf() : nullptr) {}

CBinaryStreamAdapter::~CBinaryStreamAdapter() {
  if (Ok()) m_pFile->close();
  delete m_pFile;  // closes the file in any state
}

// What does not fit the buffer's area goes to the file buffer's own calls, with the stream's
// state set as the stream's own unformatted write and read set it (bad on a short write; end of
// file and fail on a short read); this skips the per-call sentry of ostream::write and
// istream::read, which cost as much as the copy itself for values of a few bytes. Values of up
// to kByteByByte bytes go a byte at a time through the buffer's inline calls, which refill or
// drain it when its area runs out.
void CBinaryStreamAdapter::WriteThroughBuffer(const void* data, std::streamsize length) {
  std::streambuf* buf = m_pBuffer;
  const char* bytes = static_cast<const char*>(data);
  if (length <= kByteByByte) {
    for (std::streamsize i = 0; i < length; ++i) {
      if (buf->sputc(bytes[i]) == std::char_traits<char>::eof()) {
        m_pState->setstate(std::ios_base::badbit);
        return;
      }
    }
    return;
  }
  if (buf->sputn(bytes, length) != length) m_pState->setstate(std::ios_base::badbit);
}

std::streamsize CBinaryStreamAdapter::ReadThroughBuffer(void* data, std::streamsize length) {
  std::streambuf* buf = m_pBuffer;
  char* bytes = static_cast<char*>(data);
  std::streamsize got = 0;
  if (length <= kByteByByte) {
    for (; got < length; ++got) {
      const std::char_traits<char>::int_type c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      bytes[got] = std::char_traits<char>::to_char_type(c);
    }
  } else {
    got = buf->sgetn(bytes, length);
  }
  if (got != length) m_pState->setstate(std::ios_base::eofbit | std::ios_base::failbit);
  return got;
}

CAdapter& CBinaryStreamAdapter::operator<<(const CBuffer& value) {
  RawWrite(value.Data(), value.Size());
  return *this;
}

CAdapter& CBinaryStreamAdapter::operator<<(bool value) {
  const unsigned char byte = value ? 1 : 0;
  for (int i = 0; i < kBoolRepeat; ++i) Put(byte);
  return *this;
}

CAdapter& CBinaryStreamAdapter::operator>>(CBuffer& value) {
  RawRead(value.Data(), value.Size());
  return *this;
}

CAdapter& CBinaryStreamAdapter::operator>>(bool& value) {
  for (int i = 0; i < kBoolRepeat; ++i) {
    if (!Good()) break;
    unsigned char byte = 0;
    if (ReadBytes(&byte, 1) == 1) value = byte != 0;
  }
  return *this;
}

void CBinaryStreamAdapter::Flush(int) {
  if (Good() && StreamBufferAreas::Pending(*m_pBuffer)) m_pFile->flush();
}

void CBinaryStreamAdapter::Reset() {
  if (Ok()) m_pFile->seekg(0);
  if (Ok()) m_pFile->seekp(0);
}

// Asks the file buffer directly, so that a medium that cannot seek answers "unknown" without
// the stream's state being touched.
std::uint64_t CBinaryStreamAdapter::BytesAvailable() {
  if (!Good()) return 0;
  std::streambuf* buf = m_pBuffer;
  const std::streampos here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(-1)) return kUnknownBytesAvailable;
  const std::streampos end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  buf->pubseekpos(here, std::ios_base::in);
  if (end == std::streampos(-1) || end < here) return kUnknownBytesAvailable;
  return static_cast<std::uint64_t>(end - here);
}

void CBinaryStreamAdapter::SetFailed() {
  if (m_pState != nullptr) m_pState->setstate(std::ios_base::failbit);
}
