#include "log/shm.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log/shm_security.h"
#include "platform/kernel/held_handle.h"
#include "platform/kernel/kernel_objects.h"

ShmInfo gShm[kShmSlots];

namespace {

constexpr char kMutexSuffix[] = "Mutex";

bool ValidSlot(int slot) { return slot >= 0 && slot < kShmSlots; }

// Each attached slot's mutex, looked up once: writers lock it for every record.
HeldHandle gHeldMutex[kShmSlots];

// The held mutex of a slot's info; null for an info outside gShm.
HeldHandle* HeldMutexOf(const ShmInfo* info) {
  return info >= gShm && info < gShm + kShmSlots ? &gHeldMutex[info - gShm] : nullptr;
}

}  // namespace

int AttachShm(ShmInfo* info) {
  ShmSecurity security;
  if (!security.Ok()) return kShmViewFailed;

  char mutexName[kShmNameSize + sizeof kMutexSuffix];
  std::snprintf(mutexName, sizeof mutexName, "%s%s", info->name, kMutexSuffix);
  info->mutex = CreateMutexA(security.Attributes(), FALSE, mutexName);
  // The mapping is created or opened while the mutex is held, so that a second process cannot
  // see a new segment before its creator has written the initial contents. With code 2 the
  // caller keeps the mutex and releases it once the contents are initialised.
  const DWORD waited = info->mutex == nullptr ? WAIT_FAILED : WaitForSingleObject(info->mutex, kShmLockWaitMs);
  bool locked = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  info->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                     static_cast<DWORD>(info->size), info->name);
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  auto fail = [&](int code) {
    if (info->mapping != nullptr) CloseHandle(info->mapping);
    if (locked) ReleaseMutex(info->mutex);
    if (info->mutex != nullptr) CloseHandle(info->mutex);
    info->mapping = nullptr;
    info->mutex = nullptr;
    info->data = nullptr;
    return code;
  };
  // A segment without its mutex could not be used safely: both or nothing.
  if (info->mutex == nullptr || info->mapping == nullptr) return fail(kShmFailed);
  if (waited == WAIT_TIMEOUT) {
    ShmReportBusy(info->name);
    // A segment that exists was initialised under the mutex by its creator (or holds what a
    // creator stopped part-way left): it is used as it is. A new one would need the mutex.
    if (!existed) return fail(kShmBusy);
  }
  int code = existed ? (waited == WAIT_TIMEOUT ? kShmOpenedBusy : kShmOpened) : kShmCreated;
  void* view = MapViewOfFile(info->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (view == nullptr) return fail(kShmViewFailed);
  if (locked && code != kShmCreated) ReleaseMutex(info->mutex);
  if (HeldHandle* held = HeldMutexOf(info)) *held = HeldHandle(info->mutex);
  info->data = view;
  return code;
}

void ShmReportBusy(const char* name) {
  std::fprintf(stderr,
               "kestrix: shared memory %s: its mutex was not released within %u ms (the process "
               "holding it may be stopped)\n",
               name, static_cast<unsigned>(kShmLockWaitMs));
}

int DeleteShm(ShmInfo* info) {
  if (info->data != nullptr) UnmapViewOfFile(info->data);
  if (info->mapping != nullptr) CloseHandle(info->mapping);
  if (info->mutex != nullptr) CloseHandle(info->mutex);
  if (HeldHandle* held = HeldMutexOf(info)) held->Reset();
  info->data = nullptr;
  info->mapping = nullptr;
  info->mutex = nullptr;
  info->count = nullptr;
  return kShmDetachedLast;
}

int ShmAttach(int slot, int size, const char* name) {
  // A name the slot cannot hold whole would name another segment.
  if (!ValidSlot(slot) || name == nullptr || size < 0 || size > INT_MAX - kShmCountSize ||
      std::strlen(name) >= kShmNameSize)
    return kShmFailed;
  ShmInfo& info = gShm[slot];
  int code = kShmAttached;
  if (info.data == nullptr) {
    info.size = size + kShmCountSize;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    code = AttachShm(&info);
    if (code >= kShmFailed) return code;
    info.count = static_cast<volatile LONG*>(info.data);
    info.data = static_cast<char*>(info.data) + kShmCountSize;
  }
  InterlockedIncrement(info.count);
  return code;
}

int ShmDetach(int slot) {
  if (!ValidSlot(slot) || gShm[slot].data == nullptr) return kShmDetachedLast;
  ShmInfo& info = gShm[slot];
  if (InterlockedDecrement(info.count) > 0) return kShmDetachedKept;
  info.data = const_cast<LONG*>(info.count);
  return DeleteShm(&info);
}

void* ShmGetPtr(int slot) { return ValidSlot(slot) ? gShm[slot].data : nullptr; }

int ShmGetSize(int slot) { return ValidSlot(slot) ? gShm[slot].size : 0; }

DWORD ShmLock(int slot, DWORD milliseconds, HANDLE abort) {
  if (!ValidSlot(slot) || gShm[slot].mutex == nullptr) return WAIT_FAILED;
  if (abort == nullptr) return gHeldMutex[slot].Wait(milliseconds);
  const HANDLE handles[2] = {gShm[slot].mutex, abort};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, milliseconds);
  return result == WAIT_ABANDONED_0 ? WAIT_ABANDONED : result;
}

BOOL ShmUnlock(int slot) {
  if (!ValidSlot(slot) || gShm[slot].mutex == nullptr) return FALSE;
  return gHeldMutex[slot].ReleaseMutex();
}
