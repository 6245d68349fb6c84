#include "log/logging_buffer.h"

#include <cstring>

#include "log/shm_manager.h"

namespace {

// The slot of message id: (id - firstId + firstSlot) mod 250, taken in 0..249. The header
// words come from shared memory, so the arithmetic is done wide enough not to overflow.
int SlotOf(const LogBuf* ring, int id) {
  long long k = static_cast<long long>(id) - ring->firstId + ring->firstSlot;
  long long slot = k % kLogBufSlots;
  return static_cast<int>(slot < 0 ? slot + kLogBufSlots : slot);
}

// The result of a read whose lock failed with `waited`.
int Unlocked(DWORD waited) {
  if (waited == WAIT_TIMEOUT) return kLogBufBusy;
  if (waited == kShmLockAborted) return kLogBufAborted;
  return kLogBufNotYet;
}

}  // namespace

CLoggingBuffer::CLoggingBuffer()
    : m_pShm(CShmManager::Make()->GetLoggingShm()), m_pLogBuf(m_pShm->GetPtr()) {
  if (m_pLogBuf != nullptr) m_mutex = HeldHandle(m_pShm->MutexHandle());
}

int CLoggingBuffer::WriteMessage(const LogBufMsg* msg) {
  if (m_pLogBuf == nullptr || m_mutex.Empty()) return -1;
  const DWORD waited = m_mutex.HoldBriefly(kShmLockWaitMs);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    if (waited != WAIT_TIMEOUT) return -1;
    ShmReportBusy(kLoggingShmName);
    return kLogBufBusy;
  }
  LogBuf* ring = m_pLogBuf;
  // A write slot outside the ring (a damaged header) starts again at slot 0.
  int slot = ring->writeSlot;
  if (slot < 0 || slot >= kLogBufSlots) slot = 0;
  LogBufMsg* target = &ring->slots[slot];
  std::memcpy(static_cast<void*>(target), msg, sizeof *target);
  target->id = ring->nextId;
  ring->writeSlot = (slot + 1) % kLogBufSlots;
  int id = ring->nextId;
  ring->nextId = LogIdAfter(id);
  m_mutex.EndBriefHold();
  return id;
}

int CLoggingBuffer::ReadMessage(int id, LogBufMsg* msg, HANDLE abort) {
  DWORD waited = WAIT_FAILED;
  LogBuf* ring = m_pShm->LockWithin(kShmLockWaitMs, abort, &waited);
  if (ring == nullptr) return Unlocked(waited);
  if (m_pLogBuf == nullptr) {
    m_pShm->Unlock();
    return kLogBufNotYet;
  }
  if (!(id == 0 && ring->firstId > 0)) {
    if (id >= ring->nextId || id < ring->firstId) {
      int result = id < ring->firstId ? kLogBufGone : kLogBufNotYet;
      m_pShm->Unlock();
      return result;
    }
  }
  if (id == 0) id = ring->firstId;
  std::memcpy(static_cast<void*>(msg), &ring->slots[SlotOf(ring, id)], sizeof *msg);
  // The text came from shared memory: the copy always ends within its field.
  msg->text[kLogTextSize - 1] = '\0';
  int result = static_cast<int>(static_cast<long long>(ring->nextId) - id - 1);
  m_pShm->Unlock();
  return result;
}

int CLoggingBuffer::NextId(HANDLE abort) {
  DWORD waited = WAIT_FAILED;
  LogBuf* ring = m_pShm->LockWithin(kShmLockWaitMs, abort, &waited);
  if (ring == nullptr) return Unlocked(waited);
  int next = m_pLogBuf == nullptr ? kLogBufNotYet : ring->nextId;
  m_pShm->Unlock();
  return next;
}
