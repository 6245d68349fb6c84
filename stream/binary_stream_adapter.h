// CBinaryStreamAdapter: the bottom adapter of a file object stream. It moves every value as its
// bytes in memory (host byte order) to and from a file stream opened in binary mode, which it
// owns: the destructor closes and deletes it. Writes are skipped unless Ok(), reads unless
// Good(), so once the file stream has failed nothing more is written or read. A read that comes
// up short fills the front of the value with what arrived and marks the stream failed.
//
// Ok(): neither fail nor bad is set. Eof(): Ok() with the end of file reached. Good(): Ok()
// without Eof().
// The adapter bool is the bool's byte written four times; reading it keeps the last byte read.
// It is the bottom of every chain and nothing derives from it (final): its typed operators and
// state questions are defined here, so an adapter that holds it by its type (rather than as a
// CAdapter) calls them directly and inline. A value that fits the file buffer's get or put
// area is one memcpy and a pointer bump; only what does not fit calls into the buffer.
#pragma once

#include <fstream>

#include "stream/adapter.h"
#include "stream/stream_buffer_areas.h"

class CBinaryStreamAdapter final : public CAdapter {
 public:
  // Owns `file` from now on; the caller opens it first (std::fstream or a class derived from
  // it).
  explicit CBinaryStreamAdapter(std::fstream* file);
  ~CBinaryStreamAdapter() override;

  CAdapter& operator<<(const CBuffer& value) override;
  CAdapter& operator<<(double value) override { return Put(value); }
  CAdapter& operator<<(float value) override { return Put(value); }
  CAdapter& operator<<(std::uint64_t value) override { return Put(value); }
  CAdapter& operator<<(__int64 value) override { return Put(value); }
  CAdapter& operator<<(unsigned int value) override { return Put(value); }
  CAdapter& operator<<(int value) override { return Put(value); }
  CAdapter& operator<<(unsigned short value) override { return Put(value); }
  CAdapter& operator<<(short value) override { return Put(value); }
  CAdapter& operator<<(bool value) override;
  CAdapter& operator<<(unsigned char value) override { return Put(value); }
  CAdapter& operator<<(char value) override { return Put(value); }

  CAdapter& operator>>(CBuffer& value) override;
  CAdapter& operator>>(double& value) override { return Get(value); }
  CAdapter& operator>>(float& value) override { return Get(value); }
  CAdapter& operator>>(std::uint64_t& value) override { return Get(value); }
  CAdapter& operator>>(__int64& value) override { return Get(value); }
  CAdapter& operator>>(unsigned int& value) override { return Get(value); }
  CAdapter& operator>>(int& value) override { return Get(value); }
  CAdapter& operator>>(unsigned short& value) override { return Get(value); }
  CAdapter& operator>>(short& value) override { return Get(value); }
  CAdapter& operator>>(bool& value) override;
  CAdapter& operator>>(unsigned char& value) override { return Get(value); }
  CAdapter& operator>>(char& value) override { return Get(value); }

  void RawWrite(const void* data, unsigned int length) override {
    if (length != 0 && Ok()) WriteBytes(data, length);
  }
  void RawRead(void* data, unsigned int length) override {
    if (length != 0 && Good()) ReadBytes(data, length);
  }

  // Flushes the file buffer when it holds bytes not yet written (a buffer with nothing pending
  // has nothing to flush, so a stream that only reads never calls into it).
  void Flush(int kind) override;
  void Reset() override;
  bool Connected() override { return Ok(); }
  bool Eof() override { return Ok() && m_pState->eof(); }
  bool Good() override { return Ok() && !m_pState->eof(); }
  bool Ok() override { return m_pState != nullptr && !m_pState->fail(); }

  // What remains of the file after the get position; 0 unless Good().
  std::uint64_t BytesAvailable() override;
  void SetFailed() override;

 private:
  // Forced inline, as the area copies are, so that a value's size stays a constant.
  [[gnu::always_inline]] void WriteBytes(const void* data, std::streamsize length) {
    if (!StreamBufferAreas::PutIfRoom(*m_pBuffer, data, static_cast<std::size_t>(length))) {
      WriteThroughBuffer(data, length);
    }
  }
  // Returns how many bytes arrived.
  [[gnu::always_inline]] std::streamsize ReadBytes(void* data, std::streamsize length) {
    if (StreamBufferAreas::TakeIfHeld(*m_pBuffer, data, static_cast<std::size_t>(length))) return length;
    return ReadThroughBuffer(data, length);
  }
  void WriteThroughBuffer(const void* data, std::streamsize length);
  std::streamsize ReadThroughBuffer(void* data, std::streamsize length);
  template <typename T>
  [[gnu::always_inline]] CAdapter& Put(const T& value) {
    if (Ok()) WriteBytes(&value, sizeof value);
    return *this;
  }
  template <typename T>
  [[gnu::always_inline]] CAdapter& Get(T& value) {
    if (Good()) ReadBytes(&value, sizeof value);
    return *this;
  }

  std::fstream* m_pFile;
  // The file stream's state and its file buffer, both fixed for the stream's life: found once,
  // so that a state question or a value does not look up the stream's virtual base each time.
  std::basic_ios<char>* m_pState;
  std::streambuf* m_pBuffer;
};
