#include "log/statistics_shm.h"

#include <algorithm>
#include <cstring>

#include "config/option_manager.h"
#include "debug/fatal_error.h"
#include "log/logging_interface.h"

CStatisticsShm::CStatisticsShm(int slot, bool initialize, unsigned size)
    : CShm<SStatHeader*>(slot, static_cast<int>(size), kStatisticsShmName) {
  if (!initialize) return;
  // An attach that found the mutex kept past the bound has waited for it once: not again.
  const bool attached = GetPtr() != nullptr;
  const bool busy = LastAttachCode() == kShmOpenedBusy || LastAttachCode() == kShmBusy;
  DWORD waited = WAIT_FAILED;
  if (attached && !busy && LockWithin(kShmLockWaitMs, nullptr, &waited) != nullptr) {
    InitializeShm();
    WriteUnlock();
    return;
  }
  // The segment exists but another process kept its mutex past the bound (it may be slow or
  // stopped): its header is left as it is, and the object stays attached. Only a segment that
  // cannot be had at all ends the process.
  if (busy || waited == WAIT_TIMEOUT) {
    if (CLoggingInterface* log = CLoggingInterface::Get()) log->WriteMessage(0, 1, kStatisticsBusyText);
    return;
  }
  InitializeShm();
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
