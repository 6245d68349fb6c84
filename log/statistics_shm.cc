#include "log/statistics_shm.h"

#include <algorithm>
#include <cstring>

#include "config/option_manager.h"
#include "debug/fatal_error.h"

CStatisticsShm::CStatisticsShm(int slot, bool initialize, unsigned size)
    : CShm<SStatHeader*>(slot, static_cast<int>(size), kStatisticsShmName) {
  if (initialize) {
    WriteLock();
    InitializeShm();
    WriteUnlock();
  }
}

void CStatisticsShm::InitializeShm() {
  void* data = ShmGetPtr(Slot());
  // Without a segment there is no size to ask for: the message comes first.
  if (data == nullptr) FatalLibraryError(kNoSharedMemoryText);
  InitializeStatHeader(data, GetSize(), COptionManager::Get()->GetStatsMaxObjects(),
                       kNoSharedMemoryText);
}

void InitializeStatHeader(void* data, long usableSize, long maxObjects, const char* noMemoryText) {
  if (data == nullptr) FatalLibraryError(noMemoryText);
  const long headerLength = StatHeaderLength(maxObjects);
  const long describedSize = std::min(usableSize, kStatAddressableSize);
  if (headerLength >= describedSize) FatalLibraryError(kSharedMemoryTooSmallText);
  std::memset(data, 0, static_cast<std::size_t>(headerLength));
  auto* header = static_cast<SStatHeader*>(data);
  header->SetMaxObjects(static_cast<std::uint16_t>(maxObjects));
  header->SetHeaderLength(static_cast<std::uint16_t>(headerLength));
  header->SetFreeBytes(static_cast<std::uint16_t>(describedSize - headerLength));
  header->SetNextFreeOffset(static_cast<std::uint16_t>(headerLength));
}
