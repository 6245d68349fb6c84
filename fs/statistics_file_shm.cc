#include "fs/statistics_file_shm.h"

#include "config/option_manager.h"
#include "debug/debug_message.h"
#include "log/shm_manager.h"
#include "log/statistics_shm.h"

namespace {

constexpr char kNoSHaredMemoryText[] = "No SHared Memory available";

void Debug(const std::string& text) {
  if (DebugMessagesOn()) WriteDebugMessage(text);
}

}  // namespace

CStatisticsFileShm::CStatisticsFileShm(int slot, const std::string& fileName)
    : CShm<SStatHeader*>(slot, kStatisticsFileShmSize, nullptr) {
  Debug("Create FileSHM '" + fileName + "'");
  m_file.m_nOpenFile(fileName, kPortableRead);
}

CStatisticsFileShm::~CStatisticsFileShm() = default;

void CStatisticsFileShm::AttachToShm() { Debug("Attach FileSHM"); }

void CStatisticsFileShm::InitializeShm() {
  Debug("InitFileSHM");
  InitializeStatHeader(ShmGetPtr(Slot()), GetSize(), COptionManager::Get()->GetStatsMaxObjects(),
                       kNoSHaredMemoryText);
}

int CStatisticsFileShm::GetFileHdr(SStatFileHeader** header) {
  Debug("GetFileHdr FileSHM");
  const long long read = m_reader.ReadHeader(m_source);
  *header = read == 0 ? m_reader.Header() : nullptr;
  return static_cast<int>(read);
}

SStatHeader* CStatisticsFileShm::GetPtr() {
  Debug("GetPtr FileSHM");
  return reinterpret_cast<SStatHeader*>(m_reader.Next(m_source));
}

int CStatisticsFileShm::GetSize() { return m_reader.RecordLength(); }

SStatHeader* CStatisticsFileShm::Lock() { return reinterpret_cast<SStatHeader*>(m_reader.Record()); }
void CStatisticsFileShm::Unlock() {}
SStatHeader* CStatisticsFileShm::ReadLock() { return Lock(); }
void CStatisticsFileShm::ReadUnlock() {}
SStatHeader* CStatisticsFileShm::WriteLock() { return Lock(); }
void CStatisticsFileShm::WriteUnlock() {}

int CStatisticsFileShm::GetTimeStamp() { return m_reader.TimeStamp(); }

CStatisticsFileShm* CShmManager::GetStatisticsFileShm(const std::string& fileName) {
  if (m_pStatisticsFileShm == nullptr)
    m_pStatisticsFileShm = new CStatisticsFileShm(kStatisticsFileShmSlot, fileName);
  return static_cast<CStatisticsFileShm*>(m_pStatisticsFileShm);
}
