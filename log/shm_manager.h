// CShmManager: the process-wide owner of the library's shared-segment objects.
//
// Make() creates it on first use; Destroy() deletes it, and with it the segment objects that
// exist (each detaches its slot). The getters create their object on first call without
// attaching it. Not locked: the first use of each object must not race with another.
#pragma once

#include "log/logging_shm.h"

class CStatisticsShm;
class CStatisticsFileShm;

class CShmManager {
 public:
  static CShmManager* Make();
  static void Destroy();

  // The log ring's segment object (slot 0, 72016 usable bytes).
  CLoggingShm* GetLoggingShm();

  CShmManager(const CShmManager&) = delete;
  CShmManager& operator=(const CShmManager&) = delete;

 private:
  CShmManager() = default;
  ~CShmManager();

  CLoggingShm* m_pLoggingShm = nullptr;
  // The statistics segment objects; created by their getters.
  [[maybe_unused]] CStatisticsShm* m_pStatisticsShm = nullptr;
  [[maybe_unused]] CStatisticsFileShm* m_pStatisticsFileShm = nullptr;
};

extern CShmManager* gpShmManager;
