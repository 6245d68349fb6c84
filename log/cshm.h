// CShm<T>: a shared-memory slot wrapped as an object that attaches on first use and lets the
// process that creates the segment fill it in. T is the pointer type of the segment's content (LogBuf*, SStatHeader*).
//
// Nothing attaches at construction: the first GetPtr, GetSize, Lock or Unlock does. After an
// attach fails the object stays detached (GetPtr and Lock null, Unlock a no-op, GetSize the size
// given) until a later call succeeds. The process that creates the segment runs the virtual
// InitializeShm once, holding the segment's mutex. The destructor detaches the slot.
// ReadLock and WriteLock both take the one segment mutex; there is no shared mode. Every lock
// waits a bounded time (kShmLockWaitMs) and fails (null) rather than wait for ever.
#pragma once

#include <cstring>

#include "log/shm.h"

template <typename T>
class CShm {
 public:
  CShm(int slot, int size, const char* name) : m_size(size), m_slot(slot) {
    if (name != nullptr) {
      m_name = new char[std::strlen(name) + 1];
      std::strcpy(m_name, name);
    }
  }
  CShm(const CShm&) = delete;
  CShm& operator=(const CShm&) = delete;

  virtual ~CShm() {
    if (m_data != nullptr) ShmDetach(m_slot);
    delete[] m_name;
  }

  virtual T GetPtr() {
    EnsureAttached();
    return m_data;
  }
  virtual int GetSize() {
    EnsureAttached();
    return m_size;
  }
  // The contents with the segment's mutex held; null when not attached or when the mutex was
  // not had within kShmLockWaitMs (its holder is stopped or hung), and then nothing is held.
  virtual T Lock() { return LockWithin(kShmLockWaitMs, nullptr, nullptr); }
  // Lock with a bound of `milliseconds`, giving up also when `abort` (when given) is
  // signalled; *result (when given) is ShmLock's result, or WAIT_FAILED when not attached.
  T LockWithin(DWORD milliseconds, HANDLE abort, DWORD* result) {
    if (result != nullptr) *result = WAIT_FAILED;
    if (!EnsureAttached()) return nullptr;
    const DWORD waited = ShmLock(m_slot, milliseconds, abort);
    if (result != nullptr) *result = waited;
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? m_data : nullptr;
  }
  virtual void Unlock() {
    if (!EnsureAttached()) return;
    ShmUnlock(m_slot);
  }
  // The segment's mutex (the slot keeps the handle), or null when not attached.
  HANDLE MutexHandle() { return EnsureAttached() ? gShm[m_slot].mutex : nullptr; }
  virtual T ReadLock() { return Lock(); }
  virtual void ReadUnlock() { Unlock(); }
  virtual T WriteLock() { return Lock(); }
  virtual void WriteUnlock() { Unlock(); }

 protected:
  // Writes the initial contents of a segment this process created; called under the mutex.
  virtual void InitializeShm() {}

  int Slot() const { return m_slot; }
  // What the last attach gave (a code of shm.h), 0 before any.
  int LastAttachCode() const { return m_attachCode; }

 private:
  bool EnsureAttached() {
    if (m_data == nullptr) AttachToShm();
    return m_data != nullptr;
  }

  virtual void AttachToShm() {
    int code = ShmAttach(m_slot, m_size, m_name);
    m_attachCode = code;
    if (code >= kShmFailed) return;
    m_data = static_cast<T>(ShmGetPtr(m_slot));
    // A creator holds the segment's mutex from before the mapping existed (see ShmAttach):
    // no other process can use the contents before they are initialised.
    if (code == kShmCreated) {
      InitializeShm();
      ShmUnlock(m_slot);
    }
  }

  T m_data = nullptr;
  int m_attachCode = 0;
  int m_size;
  int m_slot;
  char* m_name = nullptr;
};
