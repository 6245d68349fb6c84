#include "stream/encryption_adapter.h"

#include <openssl/des.h>

#include <cstring>
#include <new>

#include "mem/buffer.h"
#include "stream/object_stream.h"

struct CEncryptionAdapter::KeySchedule {
  DES_key_schedule schedule;
};

namespace {

constexpr unsigned char kZeroPadding[kDesBlockSize] = {};

std::size_t RoundUpToBlock(std::size_t n) {
  return (n + kDesBlockSize - 1) / kDesBlockSize * kDesBlockSize;
}

// Runs DES-ECB over the whole blocks of `data` in place.
void CryptBlocks(unsigned char* data, std::size_t length, DES_key_schedule* schedule, int mode) {
  for (std::size_t i = 0; i + kDesBlockSize <= length; i += kDesBlockSize) {
    auto* block = reinterpret_cast<DES_cblock*>(data + i);
    DES_ecb_encrypt(block, block, schedule, mode);
  }
}

// A block of `size` bytes, or null when there is no memory for it.
std::unique_ptr<unsigned char[]> NewBlock(std::size_t size) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[size]);
}

}  // namespace

CEncryptionAdapter::CEncryptionAdapter(CAdapter* next, CObjectStream* owner)
    : CAdapter(next),
      m_pOwner(owner),
      m_Key{},
      m_bKeyZero(true),
      m_pSchedule(std::make_unique<KeySchedule>()),
      m_bEncrypting(false),
      m_pWriteBlock(std::make_unique<unsigned char[]>(kEncryptionBlockSize)),
      m_pReadBlock(std::make_unique<unsigned char[]>(kEncryptionBlockSize)),
      m_pReadBuffer(m_pReadBlock.get()),
      m_pWriteBuffer(m_pWriteBlock.get()),
      m_nReadCapacity(kEncryptionBlockSize),
      m_nWriteCapacity(kEncryptionBlockSize),
      m_nReadPosition(0),
      m_nReadFill(0),
      m_nWriteFill(0) {}

CEncryptionAdapter::~CEncryptionAdapter() = default;

void CEncryptionAdapter::InitKey(std::uint64_t sessionKey) {
  for (std::size_t i = 0; i < kDesBlockSize; ++i) {
    m_Key[i] = static_cast<unsigned char>(sessionKey >> (8 * (kDesBlockSize - 1 - i)));
  }
  m_bKeyZero = sessionKey == 0;
  // The unchecked setup: the key is used as it is, weak or with any parity.
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(m_Key), &m_pSchedule->schedule);
}

bool CEncryptionAdapter::StartEncrypting() {
  // A zero session key derives a zero key, so the test repeats, with the same result.
  if (m_bKeyZero && m_pOwner != nullptr && m_pOwner->IsStreamSecured()) {
    InitKey(m_pOwner->GetSessionKey());
    m_bEncrypting = true;
  }
  return m_bEncrypting;
}

void CEncryptionAdapter::Encrypt(void* data, std::size_t length) {
  CryptBlocks(static_cast<unsigned char*>(data), length, &m_pSchedule->schedule, DES_ENCRYPT);
}

void CEncryptionAdapter::Decrypt(void* data, std::size_t length) {
  CryptBlocks(static_cast<unsigned char*>(data), length, &m_pSchedule->schedule, DES_DECRYPT);
}

void CEncryptionAdapter::ResetWrite() {
  m_pLargeWrite.reset();
  m_pWriteBuffer = m_pWriteBlock.get();
  m_nWriteCapacity = kEncryptionBlockSize;
  m_nWriteFill = 0;
}

void CEncryptionAdapter::ResetRead() {
  m_pLargeRead.reset();
  m_pReadBuffer = m_pReadBlock.get();
  m_nReadCapacity = kEncryptionBlockSize;
  m_nReadPosition = 0;
  m_nReadFill = 0;
}

void CEncryptionAdapter::BufferedWrite(const void* data, std::size_t length) {
  if (length + m_nWriteFill > m_nWriteCapacity) {
    const std::size_t capacity = 2 * (length + m_nWriteFill);
    std::unique_ptr<unsigned char[]> larger = NewBlock(capacity);
    if (!larger) {
      SetFailed();  // no memory for the run: the stream fails rather than lose part of it
      return;
    }
    std::memcpy(larger.get(), m_pWriteBuffer, m_nWriteFill);
    m_pLargeWrite = std::move(larger);
    m_pWriteBuffer = m_pLargeWrite.get();
    m_nWriteCapacity = capacity;
  }
  std::memcpy(m_pWriteBuffer + m_nWriteFill, data, length);
  m_nWriteFill += length;
  if (m_nWriteFill % kDesBlockSize != 0) return;  // the rest waits for more bytes
  Encrypt(m_pWriteBuffer, m_nWriteFill);
  m_pNext->RawWrite(m_pWriteBuffer, static_cast<unsigned int>(m_nWriteFill));
  ResetWrite();
}

bool CEncryptionAdapter::BufferedRead(void* data, std::size_t length) {
  const std::size_t unread = m_nReadFill - m_nReadPosition;
  if (unread < length) {
    const std::size_t need = RoundUpToBlock(length - unread);
    if (need + m_nReadFill > m_nReadCapacity) {
      const std::size_t capacity = 2 * (need + m_nReadFill);
      std::unique_ptr<unsigned char[]> larger = NewBlock(capacity);
      if (!larger) {
        SetFailed();
        return false;
      }
      std::memcpy(larger.get(), m_pReadBuffer, m_nReadFill);
      m_pLargeRead = std::move(larger);
      m_pReadBuffer = m_pLargeRead.get();
      m_nReadCapacity = capacity;
    }
    m_pNext->RawRead(m_pReadBuffer + m_nReadFill, static_cast<unsigned int>(need));
    if (!m_pNext->Ok()) {
      // What did arrive is not a whole value: deliver nothing rather than stale bytes.
      ResetRead();
      return false;
    }
    Decrypt(m_pReadBuffer + m_nReadFill, need);
    m_nReadFill += need;
  }
  std::memcpy(data, m_pReadBuffer + m_nReadPosition, length);
  m_nReadPosition += length;
  if (m_nReadPosition == m_nReadFill) ResetRead();
  return true;
}

template <typename T>
CAdapter& CEncryptionAdapter::Put(T value) {
  if (StartEncrypting()) {
    BufferedWrite(&value, sizeof value);
  } else {
    *m_pNext << value;
  }
  return *this;
}

template <typename T>
CAdapter& CEncryptionAdapter::Get(T& value) {
  if (StartEncrypting()) {
    BufferedRead(&value, sizeof value);
  } else {
    *m_pNext >> value;
  }
  return *this;
}

CAdapter& CEncryptionAdapter::operator<<(double value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(float value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(std::uint64_t value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(__int64 value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(unsigned int value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(int value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(unsigned short value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(short value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(unsigned char value) { return Put(value); }
CAdapter& CEncryptionAdapter::operator<<(char value) { return Put(value); }

CAdapter& CEncryptionAdapter::operator>>(double& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(float& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(std::uint64_t& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(__int64& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(unsigned int& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(int& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(unsigned short& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(short& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(unsigned char& value) { return Get(value); }
CAdapter& CEncryptionAdapter::operator>>(char& value) { return Get(value); }

// A bool is this adapter's own unsigned int, 1 or 0, whether encrypting or not.
CAdapter& CEncryptionAdapter::operator<<(bool value) {
  return *this << static_cast<unsigned int>(value ? 1 : 0);
}

CAdapter& CEncryptionAdapter::operator>>(bool& value) {
  unsigned int number = value ? 1 : 0;  // a skipped read leaves the bool as it was
  *this >> number;
  value = number != 0;
  return *this;
}

CAdapter& CEncryptionAdapter::operator<<(const CBuffer& value) {
  if (StartEncrypting()) {
    BufferedWrite(value.Data(), value.Size());
  } else {
    *m_pNext << value;
  }
  return *this;
}

CAdapter& CEncryptionAdapter::operator>>(CBuffer& value) {
  if (StartEncrypting()) {
    BufferedRead(value.Data(), value.Size());
  } else {
    *m_pNext >> value;
  }
  return *this;
}

void CEncryptionAdapter::RawWrite(const void* data, unsigned int length) {
  if (length == 0) return;
  if (StartEncrypting()) {
    BufferedWrite(data, length);
  } else {
    m_pNext->RawWrite(data, length);
  }
}

void CEncryptionAdapter::RawRead(void* data, unsigned int length) {
  if (StartEncrypting()) {
    BufferedRead(data, length);
  } else {
    m_pNext->RawRead(data, length);
  }
}

// Tested on the adapter's own mode rather than the stream's current secured state, so that
// bytes collected while encrypting still leave if the stream stops reporting itself secured.
// Before encryption begins nothing is ever collected, so nothing differs there.
void CEncryptionAdapter::Flush(int kind) {
  if (!m_bEncrypting) return;
  if (kind != kFlushAfterRead && m_nWriteFill != 0) {
    BufferedWrite(kZeroPadding, kDesBlockSize - m_nWriteFill % kDesBlockSize);
  }
  if (kind == kFlushAfterWrite || m_nReadPosition == m_nReadFill) return;
  ResetRead();  // the padding of the object just read
}
