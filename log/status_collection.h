// CStatusCollection: an in-process summary of the process's state.
//
// Fourteen running statistics fed by AddStats from kernel, memory and target data records,
// an array of connection statistics (nothing fills it yet), and copies of the most recent
// log messages of level 1 and 2 (at most 100). Registered with
// CLoggingInterface::SetStatusCollection, it sees every message written; the owner unregisters
// it (null) before deleting it. AddStats and the statistics are fed by one thread; the message
// list is locked.
#pragma once

#include <cstdint>

#include "log/mesg_buf_list.h"
#include "log/statistic.h"

// The data records given to AddStats, little-endian, by the byte offset of each field.
// The library gives the fields no meaning.
struct SStatMemoryData {
  std::uint32_t field0;
};

struct SStatKernelData {
  std::uint32_t field0;
  std::uint16_t field4;
  std::uint16_t field6;
  std::uint32_t field8;
  std::uint32_t field12;
  std::uint32_t field16;
  std::uint32_t field20;
};

struct SStatTargetData {
  std::uint16_t field0;
  std::uint16_t field2;
  std::uint32_t field4;
  std::uint32_t field8;
  std::uint32_t field12;
  std::uint32_t field16;
};

struct SStatConnectionData;

static_assert(sizeof(SStatKernelData) == 24);
static_assert(sizeof(SStatTargetData) == 20);

// AddStats types.
constexpr unsigned short kStatsTarget = 1;
constexpr unsigned short kStatsKernel = 2;
constexpr unsigned short kStatsMemory = 5;
constexpr unsigned short kStatsConnection = 6;

constexpr int kRequestedStatistics = 14;

class CRequestedStats {
 public:
  CRequestedStats() = default;
  virtual ~CRequestedStats();
  CRequestedStats(const CRequestedStats&) = delete;
  CRequestedStats& operator=(const CRequestedStats&) = delete;

  // Statistic 0 to 13.
  const CStatistic& Statistic(int index) const { return m_stats[index]; }
  int GetConnectionCount() const { return m_nConnections; }
  CMesgBufList& Messages() { return m_messages; }

 protected:
  CStatistic m_stats[kRequestedStatistics];
  int m_nConnections = 0;
  CConnectionStats** m_ppConnections = nullptr;  // malloc'd array of m_nConnections
  CMesgBufList m_messages;
};

class CStatusCollection : public CRequestedStats {
 public:
  // Feeds the statistics from a data record: type 1 target, 2 kernel, 5 memory, 6 connection;
  // other types are ignored. `data` needs no particular alignment.
  void AddStats(unsigned short type, void* data);
  void ClearStats();
  CRequestedStats* GetStatsCollection() { return this; }
  // Keeps a copy of a message of level 1 or 2, numbered by the collection's own sequence.
  void LogMessage(const LogBufMsg* msg);

 private:
  void UpdateTargetStats(const SStatTargetData& data);
  void UpdateKernelStats(const SStatKernelData& data);
  void UpdateMemoryStats(const SStatMemoryData& data);
  void UpdateConnectionStats(const SStatConnectionData* data);
};
