// CShmManager: the process-wide owner of the library's shared-segment objects.
//
// Make() creates it on first use; Destroy() deletes it, and with it the segment objects that
// exist, logging first, then statistics, then the statistics file (each detaches its slot).
// The getters create their object on first call without attaching it; the arguments of later
// calls are ignored. Not locked: the first use of each object must not race with another.
#pragma once

#include <string>

#include "log/logging_shm.h"
#include "log/stat_header.h"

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
  // The reader of the statistics file `fileName` (slot 3, never attached). It reads through
  // the file layer, which sits above log/: this getter is defined with the reader, in
  // fs/statistics_file_shm.cc.
  CStatisticsFileShm* GetStatisticsFileShm(const std::string& fileName);

  CShmManager(const CShmManager&) = delete;
  CShmManager& operator=(const CShmManager&) = delete;

 private:
  CShmManager() = default;
  ~CShmManager();

  CLoggingShm* m_pLoggingShm = nullptr;
  CStatisticsShm* m_pStatisticsShm = nullptr;
  // The statistics file reader, held through its base so that the destructor here can delete
  // it without knowing the file layer.
  CShm<SStatHeader*>* m_pStatisticsFileShm = nullptr;
};

extern CShmManager* gpShmManager;
