#include "log/status_collection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Messages above this level are not kept.
constexpr int kKeptLevel = 2;

template <typename Record>
Record Load(const void* data) {
  Record record;
  std::memcpy(&record, data, sizeof record);
  return record;
}

}  // namespace

CRequestedStats::~CRequestedStats() {
  for (int i = 0; i < m_nConnections; ++i) delete m_ppConnections[i];
  std::free(m_ppConnections);
}

void CStatusCollection::AddStats(unsigned short type, void* data) {
  if (data == nullptr) return;
  switch (type) {
    case kStatsTarget:
      UpdateTargetStats(Load<SStatTargetData>(data));
      break;
    case kStatsKernel:
      UpdateKernelStats(Load<SStatKernelData>(data));
      break;
    case kStatsMemory:
      UpdateMemoryStats(Load<SStatMemoryData>(data));
      break;
    case kStatsConnection:
      UpdateConnectionStats(static_cast<const SStatConnectionData*>(data));
      break;
    default:
      break;
  }
}

void CStatusCollection::UpdateMemoryStats(const SStatMemoryData& data) {
  m_stats[0].Update(data.field0);
}

void CStatusCollection::UpdateKernelStats(const SStatKernelData& data) {
  m_stats[1].Update(data.field0);
  m_stats[2].Update(data.field4);
  m_stats[3].Update(data.field6);
  m_stats[4].Update(data.field8);
  m_stats[5].Update(data.field12);
  m_stats[6].Update(data.field16);
  m_stats[7].Update(data.field20);
}

void CStatusCollection::UpdateTargetStats(const SStatTargetData& data) {
  m_stats[8].Update(data.field0);
  m_stats[9].Update(data.field4);
  m_stats[10].Update(data.field8);
  m_stats[11].Update(data.field2);
  m_stats[12].Update(data.field12);
  m_stats[13].Update(data.field16);
}

void CStatusCollection::UpdateConnectionStats(const SStatConnectionData*) {}

void CStatusCollection::ClearStats() {}

void CStatusCollection::LogMessage(const LogBufMsg* msg) {
  static std::atomic<std::int32_t> seqId{0};
  if (msg->level > kKeptLevel) return;
  void* storage = std::malloc(sizeof(LogBufMsg));
  if (storage == nullptr) return;
  std::memset(storage, 0, sizeof(LogBufMsg));
  LogBufMsg* copy = static_cast<LogBufMsg*>(storage);
  copy->id = seqId.fetch_add(1) + 1;
  copy->level = msg->level;
  copy->code = msg->code;
  copy->date = msg->date;
  copy->time = msg->time;
  std::memcpy(copy->text, msg->text, sizeof copy->text);
  copy->text[kLogTextSize - 1] = '\0';
  m_messages.InsertTail(new CMesgBufNode(copy));
}
