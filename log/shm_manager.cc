#include "log/shm_manager.h"

#include "config/option_manager.h"
#include "log/statistics_shm.h"

CShmManager* gpShmManager = nullptr;

CShmManager* CShmManager::Make() {
  if (gpShmManager == nullptr) gpShmManager = new CShmManager();
  return gpShmManager;
}

void CShmManager::Destroy() {
  delete gpShmManager;
  gpShmManager = nullptr;
}

CShmManager::~CShmManager() {
  delete m_pLoggingShm;
  delete m_pStatisticsShm;
  delete m_pStatisticsFileShm;
}

CLoggingShm* CShmManager::GetLoggingShm() {
  if (m_pLoggingShm == nullptr) m_pLoggingShm = new CLoggingShm(kLoggingShmSlot, kLogBufSize);
  return m_pLoggingShm;
}

CStatisticsShm* CShmManager::GetStatisticsShm(bool initialize) {
  if (m_pStatisticsShm == nullptr)
    m_pStatisticsShm = new CStatisticsShm(kStatisticsShmSlot, initialize,
                                          COptionManager::Get()->GetStatsShmSize());
  return m_pStatisticsShm;
}
