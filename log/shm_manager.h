// CShmManager: the process-wide owner of the library's shared-segment objects.
//
// Make() creates it on first use; Destroy() deletes it, and with it the segment objects that
// exist, logging first, then statistics, then the statistics file (each detaches its slot).
// The getters create their object on first call without attaching it; the arguments of later
// calls are ignored. Not locked: the first use of each object must not race with another.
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
  // The live statistics segment (slot 1, the StatsShmSize option's usable bytes); with
  // `initialize` its header is written again when the object is made.
  CStatisticsShm* GetStatisticsShm(bool initialize);

  CShmManager(const CShmManager&) = delete;
  CShmManager& operator=(const CShmManager&) = delete;

 private:
  CShmManager() = default;
  ~CShmManager();

  CLoggingShm* m_pLoggingShm = nullptr;
  CStatisticsShm* m_pStatisticsShm = nullptr;
  // The statistics file reader; created by its getter.
  [[maybe_unused]] CStatisticsFileShm* m_pStatisticsFileShm = nullptr;
};

extern CShmManager* gpShmManager;
