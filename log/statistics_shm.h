// CStatisticsShm: the shared segment "KestrixStatisticsBuffer" (slot 1) that holds the live
// statistics: an SStatHeader with its object table, then the free area that producers fill.
//
// InitializeShm writes the header for the StatsMaxObjects option. The creator of a segment runs
// it while it holds the mutex; a constructor asked to initialise runs it again, so a process
// can clear the table of a segment that someone else made. When another process keeps the
// segment's mutex past kShmLockWaitMs (slow, or stopped), that second initialisation is skipped
// with a level-1 message (kStatisticsBusyText) and the object goes on attached (its locks wait
// for the mutex as every lock does). Two conditions end
// the process at once after a level-2 message (see FatalLibraryError): no segment attached ("No
// Shared Memory available") and a table that leaves no free area ("Statistics Shared memory
// too small"). The header's 16-bit fields reach only the first 65536 bytes of a segment, so
// the free bytes written count the free area up to that point; a table longer than that is
// too large for any segment.
//
// Built by CShmManager::GetStatisticsShm, which owns it. Nothing attaches before the first
// GetPtr, GetSize, Lock or Unlock (or the constructor's initialisation).
#pragma once

#include "log/cshm.h"
#include "log/stat_header.h"

constexpr char kStatisticsShmName[] = "KestrixStatisticsBuffer";
constexpr int kStatisticsShmSlot = 1;
// The part of a segment that the header's 16-bit offsets and lengths can describe.
constexpr long kStatAddressableSize = 65536;

constexpr char kNoSharedMemoryText[] = "No Shared Memory available";
constexpr char kSharedMemoryTooSmallText[] = "Statistics Shared memory too small";
constexpr char kStatisticsBusyText[] =
    "Statistics Shared memory is held by another process: its header was not written again";

class CStatisticsShm : public CShm<SStatHeader*> {
 public:
  // With `initialize` the header is written again at once (the table is cleared).
  CStatisticsShm(int slot, bool initialize, unsigned size);

 protected:
  void InitializeShm() override;
};

// Writes the header of a segment of `usableSize` bytes at `data` for `maxObjects` entries;
// ends the process as InitializeShm does. `noMemoryText` is the message when `data` is null.
void InitializeStatHeader(void* data, long usableSize, long maxObjects, const char* noMemoryText);
