// CStatistic: a running statistic (the last value, its smallest non-zero and largest value),
// and CConnectionStats, the thirteen statistics of one connection.
//
// Stream form, five unsigned 32-bit values: value, 0, 0, maximum, minimum. A minimum of 0
// means no non-zero value was given. Not locked: one thread feeds a statistic.
#pragma once

#include <cstdint>

#include "stream/streamable_object.h"

class CStatistic : public CStreamableObject {
 public:
  CStatistic() = default;
  ~CStatistic() override = default;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  void Update(unsigned int v);
  unsigned int Value() const { return m_nValue; }
  unsigned int Minimum() const { return m_nMinimum; }
  unsigned int Maximum() const { return m_nMaximum; }

 private:
  std::uint32_t m_nValue = 0;
  std::uint32_t m_nReserved1 = 0;  // kept at 0
  std::uint32_t m_nMinimum = 0;
  std::uint32_t m_nMaximum = 0;
  std::uint32_t m_nReserved2 = 0;  // kept at 0
};

constexpr int kConnectionStatistics = 13;

struct CConnectionStats {
  CStatistic stats[kConnectionStatistics];
};
