// A bottom adapter over bytes in memory, for tests: host byte order like the binary stream
// adapter, but it cannot say how many bytes remain, so readers take their bounded path.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "mem/buffer.h"
#include "stream/object_stream.h"
#include "stream/no_medium_adapter.h"

namespace kxtest {

class MemoryAdapter : public CNoMediumAdapter {
 public:
  explicit MemoryAdapter(std::string bytes) : bytes_(std::move(bytes)) {}

  CAdapter& operator>>(CBuffer& value) override {
    RawRead(value.Data(), value.Size());
    return *this;
  }
  CAdapter& operator>>(unsigned int& value) override {
    RawRead(&value, sizeof value);
    return *this;
  }
  CAdapter& operator>>(unsigned short& value) override {
    RawRead(&value, sizeof value);
    return *this;
  }
  void RawRead(void* data, unsigned int length) override {
    if (!Good()) return;
    const std::size_t n = std::min<std::size_t>(length, bytes_.size() - pos_);
    if (n != 0) std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    if (n < length) failed_ = true;
  }
  bool Ok() override { return !failed_; }
  bool Good() override { return !failed_; }
  bool Eof() override { return false; }
  std::uint64_t BytesAvailable() override { return kUnknownBytesAvailable; }
  void SetFailed() override { failed_ = true; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// An object stream whose bottom is a MemoryAdapter.
class MemoryStream : public CObjectStream {
 public:
  explicit MemoryStream(std::string bytes, int flags = 0) {
    m_nChainFlags = static_cast<std::uint16_t>(flags);
    m_pAdapter = new MemoryAdapter(std::move(bytes));
    BuildAdapterChain(flags);
  }
};

}  // namespace kxtest
