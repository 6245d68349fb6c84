// CBinaryStreamAdapter: the bottom adapter of a file object stream. It moves every value as its
// bytes in memory (host byte order) to and from a file stream opened in binary mode, which it
// owns: the destructor closes and deletes it. Writes are skipped unless Ok(), reads unless
// Good(), so once the file stream has failed nothing more is written or read. A read that comes
// up short fills the front of the value with what arrived and marks the stream failed.
//
// Ok(): neither fail nor bad is set. Eof(): Ok() with the end of file reached. Good(): Ok()
// without Eof().
// The adapter bool is the bool's byte written four times; reading it keeps the last byte read.
// It is the bottom of every chain and nothing derives from it (final), so its own state
// questions, asked before every value, are direct calls.
#pragma once

#include <fstream>

#include "stream/adapter.h"

class CBinaryStreamAdapter final : public CAdapter {
 public:
  // Owns `file` from now on; the caller opens it first (std::fstream or a class derived from
  // it).
  explicit CBinaryStreamAdapter(std::fstream* file);
  ~CBinaryStreamAdapter() override;

  CAdapter& operator<<(const CBuffer& value) override;
  CAdapter& operator<<(double value) override;
  CAdapter& operator<<(float value) override;
  CAdapter& operator<<(std::uint64_t value) override;
  CAdapter& operator<<(__int64 value) override;
  CAdapter& operator<<(unsigned int value) override;
  CAdapter& operator<<(int value) override;
  CAdapter& operator<<(unsigned short value) override;
  CAdapter& operator<<(short value) override;
  CAdapter& operator<<(bool value) override;
  CAdapter& operator<<(unsigned char value) override;
  CAdapter& operator<<(char value) override;

  CAdapter& operator>>(CBuffer& value) override;
  CAdapter& operator>>(double& value) override;
  CAdapter& operator>>(float& value) override;
  CAdapter& operator>>(std::uint64_t& value) override;
  CAdapter& operator>>(__int64& value) override;
  CAdapter& operator>>(unsigned int& value) override;
  CAdapter& operator>>(int& value) override;
  CAdapter& operator>>(unsigned short& value) override;
  CAdapter& operator>>(short& value) override;
  CAdapter& operator>>(bool& value) override;
  CAdapter& operator>>(unsigned char& value) override;
  CAdapter& operator>>(char& value) override;

  void RawWrite(const void* data, unsigned int length) override;
  void RawRead(void* data, unsigned int length) override;

  void Flush(int kind) override;
  void Reset() override;
  bool Connected() override;
  bool Eof() override;
  bool Good() override;
  bool Ok() override;

  // What remains of the file after the get position; 0 unless Good().
  std::uint64_t BytesAvailable() override;
  void SetFailed() override;

 private:
  void WriteBytes(const void* data, std::streamsize length);
  // Returns how many bytes arrived.
  std::streamsize ReadBytes(void* data, std::streamsize length);
  template <typename T>
  CAdapter& Put(const T& value);
  template <typename T>
  CAdapter& Get(T& value);

  std::fstream* m_pFile;
};
