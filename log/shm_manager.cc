#include "log/shm_manager.h"

CShmManager* gpShmManager = nullptr;

CShmManager* CShmManager::Make() {
  if (gpShmManager == nullptr) gpShmManager = new CShmManager();
  return gpShmManager;
}

void CShmManager::Destroy() {
  delete gpShmManager;
  gpShmManager = nullptr;
}

CShmManager::~CShmManager() { delete m_pLoggingShm; }

CLoggingShm* CShmManager::GetLoggingShm() {
  if (m_pLoggingShm == nullptr) m_pLoggingShm = new CLoggingShm(kLoggingShmSlot, kLogBufSize);
  return m_pLoggingShm;
}
