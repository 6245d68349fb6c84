// CStatisticsFileShm: the statistics file read record by record behind the interface of a
// statistics segment, so that one pointer type serves live and recorded statistics.
//
// The object never attaches a segment (slot 3, size 1000, no name). GetFileHdr reads the file's
// header and rewinds to its start offset; each GetPtr then gives the next snapshot, or null at
// the end offset or when the file is damaged (StatFileReader says which, and where). Lock and
// its read and write forms give the last snapshot read; the unlocks do nothing. A snapshot
// stays valid until the next GetPtr, GetFileHdr or the object's end. Used by one thread.
//
// While debug messages are on it reports "Create FileSHM '<name>'", "Attach FileSHM",
// "GetFileHdr FileSHM", "GetPtr FileSHM" and "InitFileSHM". InitializeShm, which nothing calls,
// would end the process ("No SHared Memory available"): the object has no segment to write.
//
// It lives in the file layer, above log/, because it reads through CPortableFile; the getter
// CShmManager::GetStatisticsFileShm is defined with it.
#pragma once

#include <string>

#include "fs/portable_file.h"
#include "fs/portable_stat_file.h"
#include "log/cshm.h"
#include "log/stat_file.h"
#include "log/stat_header.h"

constexpr int kStatisticsFileShmSlot = 3;
constexpr int kStatisticsFileShmSize = 1000;

class CStatisticsFileShm : public CShm<SStatHeader*> {
 public:
  CStatisticsFileShm(int slot, const std::string& fileName);
  ~CStatisticsFileShm() override;

  SStatHeader* GetPtr() override;
  int GetSize() override;
  SStatHeader* Lock() override;
  void Unlock() override;
  SStatHeader* ReadLock() override;
  void ReadUnlock() override;
  SStatHeader* WriteLock() override;
  void WriteUnlock() override;
  // 0 with *header the header read; otherwise *header null and the read's result (a count
  // below 32, or a negative code of the portable file).
  virtual int GetFileHdr(SStatFileHeader** header);
  virtual int GetTimeStamp();

  // Why and where the reading stopped.
  const StatFileReader& Reader() const { return m_reader; }
  // The system's error of the file's last failed operation (0 when none failed).
  int FileError() const { return m_file.m_nGetErrorCode(); }

 protected:
  void InitializeShm() override;

 private:
  void AttachToShm() override;

  CPortableFile m_file;
  CPortableStatFile m_source{&m_file};
  StatFileReader m_reader;
};
