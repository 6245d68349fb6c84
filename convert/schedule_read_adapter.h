// CScheduleReadAdapter: sits just above the bottom adapter of a stream that reads a schedule
// file. It passes everything through and adds two things the record copy needs:
//  - Consumed(): how many bytes have been read so far, for naming the offset of a bad field;
//  - BytesAvailable() from that count: the medium below is asked once, so a count check does
//    not seek the file (which would also throw its read buffer away);
//  - the adapter bool (the zone flag of a time and date) is accepted only as 00 00 00 00 or
//    01 01 01 01, the two forms a schedule file can hold; any other four bytes fail the stream
//    and set BadBool(), so that a damaged or already converted file is refused.
#pragma once

#include <cstdint>

#include "stream/forwarding_adapter.h"

class CScheduleReadAdapter : public CForwardingAdapter {
 public:
  explicit CScheduleReadAdapter(CAdapter* next);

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
  void RawRead(void* data, unsigned int length) override;
  std::uint64_t BytesAvailable() override;

  std::uint64_t Consumed() const { return m_nConsumed; }
  bool BadBool() const { return m_bBadBool; }

 private:
  template <typename T>
  CAdapter& Read(T& value);

  std::uint64_t m_nConsumed = 0;
  // Consumed() plus what the medium could still deliver when first asked; 0 until known.
  std::uint64_t m_nTotal = 0;
  bool m_bTotalKnown = false;
  bool m_bBadBool = false;
};
