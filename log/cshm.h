// CShm<T>: a shared-memory slot wrapped as an object that attaches on first use and lets the
// process that creates the segment fill it in. T is the pointer type of the segment's content (LogBuf*, SStatHeader*).
//
// Nothing attaches at construction: the first GetPtr, GetSize, Lock or Unlock does. After an
// attach fails the object stays detached (GetPtr and Lock null, Unlock a no-op, GetSize the size
// given) until a later call succeeds. The process that creates the segment runs the virtual
// InitializeShm once, holding the segment's mutex. The destructor detaches the slot.
// ReadLock and WriteLock both take the one segment mutex; there is no shared mode.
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
  virtual T Lock() {
    if (!EnsureAttached()) return nullptr;
    ShmLock(m_slot);
    return m_data;
  }
  virtual void Unlock() {
    if (!EnsureAttached()) return;
    ShmUnlock(m_slot);
  }
  virtual T ReadLock() { return Lock(); }
  virtual void ReadUnlock() { Unlock(); }
  virtual T WriteLock() { return Lock(); }
  virtual void WriteUnlock() { Unlock(); }

 protected:
  // Writes the initial contents of a segment this process created; called under the mutex.
  virtual void InitializeShm() {}

  int Slot() const { return m_slot; }

 private:
  bool EnsureAttached() {
    if (m_data == nullptr) AttachToShm();
    return m_data != nullptr;
  }

  virtual void AttachToShm() {
    int code = ShmAttach(m_slot, m_size, m_name);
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
  int m_size;
  int m_slot;
  char* m_name = nullptr;
};
