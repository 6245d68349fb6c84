// HeldHandle: a mutex or event handle looked up once, for callers that wait on, release or
// pulse the same object many times a second (the log ring's writers). Each call then goes to
// the object directly instead of through the process's handle table.
//
// The object is kept alive by the HeldHandle even after its handle is closed, as an
// operation in progress keeps it; Reset() lets it go. A HeldHandle made from a handle that is
// not open, or of another kind, is empty: every call fails as the Win32 call on a bad handle
// does (WAIT_FAILED or FALSE with ERROR_INVALID_HANDLE). Calls are as thread-safe as the
// Win32 calls they stand for; setting and resetting a HeldHandle is the owner's business.
#pragma once

#include <memory>

#include "platform/win_types.h"

class SyncObject;

class HeldHandle {
 public:
  HeldHandle() = default;
  // The object behind `handle` (a mutex or an event).
  explicit HeldHandle(HANDLE handle);

  bool Empty() const { return object_ == nullptr; }
  void Reset() { object_.reset(); }

  // WaitForSingleObject, ReleaseMutex and PulseEvent on the held object.
  DWORD Wait(DWORD milliseconds) const;
  BOOL ReleaseMutex() const;
  BOOL PulseEvent() const;

  // Holds a mutex for a few copies that call nothing else (the log ring's writers): taken as
  // Wait takes it, with the same results, but no owner is recorded, since nothing can ask for
  // one while the hold lasts (a dead holder still leaves it abandoned). Only after
  // WAIT_OBJECT_0 or WAIT_ABANDONED does the same thread end the hold, with EndBriefHold and
  // never with ReleaseMutex; a thread that already owns the mutex may hold it so too.
  DWORD HoldBriefly(DWORD milliseconds) const;
  void EndBriefHold() const;

 private:
  std::shared_ptr<SyncObject> object_;
};
