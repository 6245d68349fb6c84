#include "stream/memory_object_stream.h"

#include <cstring>

#include "mem/buffer.h"
#include "stream/adapter.h"

namespace {

// Width of the adapter bool on the medium, as the binary stream adapter writes it.
constexpr int kBoolRepeat = 4;

}  // namespace

class CMemoryObjectStream::MemoryAdapter final : public CAdapter {
 public:
  explicit MemoryAdapter(std::string bytes) : CAdapter(nullptr), bytes_(std::move(bytes)) {}

  CAdapter& operator<<(const CBuffer& value) override {
    RawWrite(value.Data(), value.Size());
    return *this;
  }
  CAdapter& operator<<(double value) override { return Put(value); }
  CAdapter& operator<<(float value) override { return Put(value); }
  CAdapter& operator<<(std::uint64_t value) override { return Put(value); }
  CAdapter& operator<<(__int64 value) override { return Put(value); }
  CAdapter& operator<<(unsigned int value) override { return Put(value); }
  CAdapter& operator<<(int value) override { return Put(value); }
  CAdapter& operator<<(unsigned short value) override { return Put(value); }
  CAdapter& operator<<(short value) override { return Put(value); }
  CAdapter& operator<<(unsigned char value) override { return Put(value); }
  CAdapter& operator<<(char value) override { return Put(value); }
  CAdapter& operator<<(bool value) override {
    const unsigned char byte = value ? 1 : 0;
    for (int i = 0; i < kBoolRepeat; ++i) Put(byte);
    return *this;
  }

  CAdapter& operator>>(CBuffer& value) override {
    RawRead(value.Data(), value.Size());
    return *this;
  }
  CAdapter& operator>>(double& value) override { return Get(value); }
  CAdapter& operator>>(float& value) override { return Get(value); }
  CAdapter& operator>>(std::uint64_t& value) override { return Get(value); }
  CAdapter& operator>>(__int64& value) override { return Get(value); }
  CAdapter& operator>>(unsigned int& value) override { return Get(value); }
  CAdapter& operator>>(int& value) override { return Get(value); }
  CAdapter& operator>>(unsigned short& value) override { return Get(value); }
  CAdapter& operator>>(short& value) override { return Get(value); }
  CAdapter& operator>>(unsigned char& value) override { return Get(value); }
  CAdapter& operator>>(char& value) override { return Get(value); }
  CAdapter& operator>>(bool& value) override {
    for (int i = 0; i < kBoolRepeat && Good(); ++i) {
      unsigned char byte = 0;
      if (Take(&byte, 1)) value = byte != 0;
    }
    return *this;
  }

  void RawWrite(const void* data, unsigned int length) override {
    if (length != 0 && Ok()) bytes_.append(static_cast<const char*>(data), length);
  }
  void RawRead(void* data, unsigned int length) override {
    if (length != 0 && Good()) Take(data, length);
  }

  void Flush(int) override {}
  void Reset() override { read_ = 0; }
  bool Connected() override { return Ok(); }
  bool Ok() override { return !failed_; }
  bool Eof() override { return Ok() && at_end_; }
  bool Good() override { return Ok() && !at_end_; }
  std::uint64_t BytesAvailable() override { return Good() ? bytes_.size() - read_ : 0; }
  void SetFailed() override { failed_ = true; }

  const std::string& Bytes() const { return bytes_; }

 private:
  template <typename T>
  CAdapter& Put(const T& value) {
    if (Ok()) bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  template <typename T>
  CAdapter& Get(T& value) {
    if (Good()) Take(&value, sizeof value);
    return *this;
  }
  // A short read keeps the bytes there were and fails, as a file at its end does.
  bool Take(void* data, size_t length) {
    const size_t have = bytes_.size() - read_;
    const size_t n = length < have ? length : have;
    std::memcpy(data, bytes_.data() + read_, n);
    read_ += n;
    if (n == length) return true;
    at_end_ = true;
    failed_ = true;
    return false;
  }

  std::string bytes_;
  size_t read_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

CMemoryObjectStream::CMemoryObjectStream(int flags) : CMemoryObjectStream(std::string(), flags) {}

CMemoryObjectStream::CMemoryObjectStream(std::string bytes, int flags) : CObjectStream() {
  m_nChainFlags = static_cast<std::uint16_t>(flags);
  m_pMemory = new MemoryAdapter(std::move(bytes));
  m_pAdapter = m_pMemory;
  BuildAdapterChain(flags);
}

CMemoryObjectStream::~CMemoryObjectStream() = default;

const std::string& CMemoryObjectStream::Bytes() const { return m_pMemory->Bytes(); }
