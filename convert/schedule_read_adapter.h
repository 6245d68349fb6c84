// CScheduleReadAdapter: sits just above the bottom adapter of a stream that reads a schedule
// file. It passes everything through and adds what the record copy needs:
//  - Consumed(): how many bytes have been read so far, for naming the offset of a bad field;
//  - BytesAvailable() from that count: the medium below is asked once, so a count check does
//    not seek the file (which would also throw its read buffer away);
//  - the adapter bool (the zone flag of a time and date) is accepted only as 00 00 00 00 or
//    01 01 01 01, the two forms a schedule file can hold; any other four bytes fail the stream
//    and set BadBool(), so that a damaged or already converted file is refused.
// It holds the binary adapter below by its type and its reads are defined here, so the
// byte-order adapter above (which holds it by its type) reaches the file buffer without a
// virtual call (stream/adapter_over.h).
#pragma once

#include <cstdint>

#include "stream/binary_stream_adapter.h"
#include "stream/forwarding_adapter.h"

class CScheduleReadAdapter final : public CForwardingAdapterOver<CBinaryStreamAdapter> {
 public:
  explicit CScheduleReadAdapter(CBinaryStreamAdapter* next);

  using CForwardingAdapterOver::operator>>;
  CAdapter& operator>>(CBuffer& value) override;
  CAdapter& operator>>(double& value) override { return Read(value); }
  CAdapter& operator>>(float& value) override { return Read(value); }
  CAdapter& operator>>(std::uint64_t& value) override { return Read(value); }
  CAdapter& operator>>(__int64& value) override { return Read(value); }
  CAdapter& operator>>(unsigned int& value) override { return Read(value); }
  CAdapter& operator>>(int& value) override { return Read(value); }
  CAdapter& operator>>(unsigned short& value) override { return Read(value); }
  CAdapter& operator>>(short& value) override { return Read(value); }
  CAdapter& operator>>(bool& value) override;
  CAdapter& operator>>(unsigned char& value) override { return Read(value); }
  CAdapter& operator>>(char& value) override { return Read(value); }
  void RawRead(void* data, unsigned int length) override {
    if (!Good()) return;
    below().RawRead(data, length);
    if (Ok()) m_nConsumed += length;
  }
  std::uint64_t BytesAvailable() override;

  std::uint64_t Consumed() const { return m_nConsumed; }
  bool BadBool() const { return m_bBadBool; }

 private:
  // The adapter below skips a read on a stream that is no longer good; a read that did not
  // arrive in full leaves the stream failed and is not counted.
  template <typename T>
  CAdapter& Read(T& value) {
    below() >> value;
    if (Ok()) m_nConsumed += sizeof(T);
    return *this;
  }

  std::uint64_t m_nConsumed = 0;
  // Consumed() plus what the medium could still deliver when first asked; 0 until known.
  std::uint64_t m_nTotal = 0;
  bool m_bTotalKnown = false;
  bool m_bBadBool = false;
};
