// CObjectStream: the library's typed, bidirectional stream. Values written with operator<< and
// read with operator>> go to the top of an adapter chain that the stream owns; the stream holds
// no bytes itself and does not test its state: the adapters and encodings skip work on a stream
// that is no longer good. State queries forward to the top adapter, so they answer for the
// medium at the bottom.
//
// Chain flags choose the adapters stacked over the bottom one (kChainCompression,
// kChainEncryption, kChainByteOrder), byte order ending on top. SetBandwidthLimit puts a
// bandwidth collar directly above the bottom adapter, so it meters the bytes that reach the
// medium; RemoveBandwidthLimit takes it out. Both return 0 and, when they take a collar out,
// rebuild the adapters above the bottom fresh from the recorded chain flags. The fail flag belongs
// to the stream's users, who set and read it; no read, write or state query touches it.
//
// The object-stream bool travels as an unsigned int (1 or 0). Reading one on a stream that
// fails leaves the bool as it was, as every other skipped read does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

class CAdapter;
class CBuffer;
class CQORPath;
class CStreamableObject;
class os_event_semaphore;
class os_time;
class os_time_and_date;

// Chain flag bits: which adapters BuildAdapterChain stacks over the bottom adapter.
inline constexpr int kChainCompression = 1;
inline constexpr int kChainEncryption = 2;
inline constexpr int kChainByteOrder = 4;
inline constexpr int kDefaultChainFlags = kChainByteOrder;

// Flush kinds the stream passes after an object has written or read itself.
inline constexpr int kFlushAfterRead = 1;
inline constexpr int kFlushAfterWrite = 2;

class CObjectStream {
 public:
  // Builds the chain for `flags` at once, over a bottom that has no medium (every operation on
  // such a stream is skipped and it is never Ok); derived streams use the protected constructor.
  explicit CObjectStream(int flags);
  virtual ~CObjectStream();
  CObjectStream(const CObjectStream&) = delete;
  CObjectStream& operator=(const CObjectStream&) = delete;

  virtual void Flush(int kind);
  virtual void Reset();
  virtual bool Connected();
  virtual bool Eof();
  virtual bool Good();
  virtual bool Ok();

  // unsigned __int64 is spelled std::uint64_t (ULONGLONG).
  virtual CObjectStream& operator<<(const CQORPath& value);
  virtual CObjectStream& operator<<(const CStreamableObject& value);
  virtual CObjectStream& operator<<(const os_time& value);
  virtual CObjectStream& operator<<(const os_time_and_date& value);
  virtual CObjectStream& operator<<(const std::string& value);
  virtual CObjectStream& operator<<(const CBuffer& value);
  virtual CObjectStream& operator<<(double value);
  virtual CObjectStream& operator<<(float value);
  virtual CObjectStream& operator<<(std::uint64_t value);
  virtual CObjectStream& operator<<(__int64 value);
  virtual CObjectStream& operator<<(unsigned int value);
  virtual CObjectStream& operator<<(int value);
  virtual CObjectStream& operator<<(unsigned short value);
  virtual CObjectStream& operator<<(short value);
  virtual CObjectStream& operator<<(bool value);
  virtual CObjectStream& operator<<(unsigned char value);
  virtual CObjectStream& operator<<(char value);

  virtual CObjectStream& operator>>(CQORPath& value);
  virtual CObjectStream& operator>>(CStreamableObject& value);
  virtual CObjectStream& operator>>(os_time& value);
  virtual CObjectStream& operator>>(os_time_and_date& value);
  virtual CObjectStream& operator>>(std::string& value);
  virtual CObjectStream& operator>>(CBuffer& value);
  virtual CObjectStream& operator>>(double& value);
  virtual CObjectStream& operator>>(float& value);
  virtual CObjectStream& operator>>(std::uint64_t& value);
  virtual CObjectStream& operator>>(__int64& value);
  virtual CObjectStream& operator>>(unsigned int& value);
  virtual CObjectStream& operator>>(int& value);
  virtual CObjectStream& operator>>(unsigned short& value);
  virtual CObjectStream& operator>>(short& value);
  virtual CObjectStream& operator>>(bool& value);
  virtual CObjectStream& operator>>(unsigned char& value);
  virtual CObjectStream& operator>>(char& value);

  // A literal would otherwise convert to bool and be written as one.
  CObjectStream& operator<<(const char*) = delete;

  void Fail() { m_bFail = true; }
  void ResetFail() { m_bFail = false; }
  bool bIsFail() const { return m_bFail; }

  std::uint64_t GetSessionKey() const { return m_nSessionKey; }
  // Whether the stream's connection is secured, so that an encryption adapter in its chain
  // encrypts. Only a connectable stream can be secured; every other stream answers false.
  virtual bool IsStreamSecured() const { return false; }

  // Limits what reaches the bottom adapter to `capacity` bytes per `ticksPerRefill` ticks of
  // `tick` (see CBandwidthCollar). An existing limit is removed first; with both numbers 0 the
  // stream stays unlimited. The tick event must keep ticking until the limit is removed or the
  // stream destroyed.
  int SetBandwidthLimit(int capacity, int ticksPerRefill, os_event_semaphore& tick);
  // Deletes every adapter above the bottom one (the collar included) and stacks the chain
  // flags' adapters over the bottom again.
  int RemoveBandwidthLimit();
  int ChainFlags() const { return m_nChainFlags; }
  bool BandwidthLimited() const { return m_bBandwidthLimit; }

  // The top of the chain (null only while a derived stream is being built).
  CAdapter* TopAdapter() const { return m_pAdapter; }

 protected:
  CObjectStream();
  // Stacks the adapters of `flags` over the current top adapter.
  void BuildAdapterChain(int flags);

  CAdapter* m_pAdapter;
  bool m_bFail;
  bool m_bBandwidthLimit;
  // Set by a stream whose adapters hold each other by type (stream/typed_object_stream.h):
  // its chain cannot take a collar, and the bandwidth calls leave it as it is.
  bool m_bFixedChain = false;
  std::uint16_t m_nChainFlags;
  std::uint64_t m_nSessionKey;
};
