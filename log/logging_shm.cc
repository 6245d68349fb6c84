#include "log/logging_shm.h"

CLoggingShm::CLoggingShm(int slot, int size) : CShm<LogBuf*>(slot, size, kLoggingShmName) {}

void CLoggingShm::InitializeShm() {
  LogBuf* ring = static_cast<LogBuf*>(ShmGetPtr(Slot()));
  if (ring == nullptr) return;
  ring->nextId = 1;
  ring->writeSlot = 0;
  ring->firstId = 0;
  ring->firstSlot = -1;
}
