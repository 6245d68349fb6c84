// CEncryptionAdapter: the adapter of chain flag 2, single DES in ECB mode.
//
// Until its owning stream reports itself secured (IsStreamSecured) it passes every operation
// to the next adapter unchanged. At the first operation after that it derives the DES key from
// the stream's session key (its eight bytes most significant first, no parity or weak-key
// test) and from then on, for the rest of its life, encrypts everything written and decrypts
// everything read. Typed values are taken as their bytes in the machine's order (any byte-order
// change happened in the adapter above); a CBuffer is its Size() bytes with no
// length; a bool is this adapter's unsigned int (4 bytes) in both modes.
//
// Written bytes are collected and leave, encrypted, as soon as their count is a multiple of 8.
// Flush(2) (after an object was written) pads the last block with zero bytes and sends it;
// Flush(1) (after an object was read) drops the decrypted bytes not yet read, the padding.
// Flush does nothing before encryption has begun and is not passed down. Reads take whole
// blocks from below. When a read from below fails, the caller's value is left as it was.
//
// Each direction works in a 64 KiB block allocated at construction; a longer run uses a
// temporary larger block until its bytes are sent or consumed. No locks: one thread per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream/adapter.h"

class CObjectStream;

// Size of each direction's working block.
inline constexpr std::size_t kEncryptionBlockSize = 65536;
// Size of a DES block; everything below this adapter moves in whole blocks.
inline constexpr std::size_t kDesBlockSize = 8;

class CEncryptionAdapter : public CAdapter {
 public:
  // `owner` is the stream whose chain this is (not owned); it is asked for its secured state
  // and session key.
  CEncryptionAdapter(CAdapter* next, CObjectStream* owner);
  ~CEncryptionAdapter() override;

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

  // Derives the key and its schedule from a session key.
  void InitKey(std::uint64_t sessionKey);
  bool Encrypting() const { return m_bEncrypting; }
  // Whether both directions work in their 64 KiB blocks (no temporary larger block is held).
  bool UsesWorkingBlocks() const { return !m_pLargeRead && !m_pLargeWrite; }

 private:
  struct KeySchedule;

  // Begins encrypting when the key is still zero and the owner is secured; returns whether
  // this adapter encrypts.
  bool StartEncrypting();
  template <typename T>
  CAdapter& Put(T value);
  template <typename T>
  CAdapter& Get(T& value);

  void Encrypt(void* data, std::size_t length);
  void Decrypt(void* data, std::size_t length);
  void BufferedWrite(const void* data, std::size_t length);
  // Copies `length` decrypted bytes to `data`; false, with `data` untouched, when the bytes
  // needed from below did not arrive.
  bool BufferedRead(void* data, std::size_t length);
  // Back to the 64 KiB block of each direction, with nothing collected or unread.
  void ResetWrite();
  void ResetRead();

  CObjectStream* m_pOwner;
  unsigned char m_Key[kDesBlockSize];
  bool m_bKeyZero;  // all key bytes are zero
  std::unique_ptr<KeySchedule> m_pSchedule;
  bool m_bEncrypting;
  std::unique_ptr<unsigned char[]> m_pWriteBlock;
  std::unique_ptr<unsigned char[]> m_pReadBlock;
  // The temporary larger blocks, while one is current.
  std::unique_ptr<unsigned char[]> m_pLargeWrite;
  std::unique_ptr<unsigned char[]> m_pLargeRead;
  unsigned char* m_pReadBuffer;
  unsigned char* m_pWriteBuffer;
  std::size_t m_nReadCapacity;
  std::size_t m_nWriteCapacity;
  std::size_t m_nReadPosition;
  std::size_t m_nReadFill;  // always a multiple of 8
  std::size_t m_nWriteFill;
};
