// Named shared-memory segments, reached through a fixed table of four slots.
//
// Each segment is a named mapping backed by the page file, guarded by a named mutex whose name
// is the segment's with "Mutex" appended. The first 4 bytes of every mapping hold the
// attach count of all processes (signed 32-bit, little-endian, updated atomically); the usable
// area follows. The process that creates a mapping initialises its contents under the mutex.
//
// Slots: 0 the log ring, 1 the statistics segment, 2 unused, 3 the statistics file object
// (which never attaches a segment). The table is shared by the whole process without a lock,
// so two threads must not both be the first to use one slot.
#pragma once

#include "platform/kernel/sync_objects.h"
#include "platform/win_types.h"

constexpr int kShmSlots = 4;
constexpr int kShmNameSize = 256;
// Bytes of the attach count in front of the usable area.
constexpr int kShmCountSize = 4;

// Attach codes of ShmAttach and AttachShm; codes of kShmFailed and above are failures.
constexpr int kShmOpened = 1;       // the mapping existed; this process attached to it
constexpr int kShmCreated = 2;      // this process created it and must initialise the contents
constexpr int kShmAttached = 4;     // already attached in this process; nothing new opened
constexpr int kShmOpenedBusy = 6;   // the mapping existed; attached although another process kept
                                    // its mutex past kShmLockWaitMs (locks wait for it again)
constexpr int kShmFailed = 100;     // the mapping was neither created nor opened
constexpr int kShmViewFailed = 101; // the security descriptor or the view failed
constexpr int kShmBusy = 102;       // the segment's mutex was not had within kShmLockWaitMs

// Results of ShmDetach (and DeleteShm).
constexpr int kShmDetachedLast = 3;  // the segment was removed from the process
constexpr int kShmDetachedKept = 5;  // other attachments remain; the view is kept

struct ShmInfo {
  void* data;          // null while unattached; else the usable area (view start + 4)
  int size;            // bytes of the mapping: the usable size plus 4
  HANDLE mutex;        // the segment's named mutex
  HANDLE mapping;      // the file-mapping object
  char name[kShmNameSize];
  volatile LONG* count;  // the view start, where the attach count lies
};

extern ShmInfo gShm[kShmSlots];

// Attaches slot to the segment `name` with `size` usable bytes; an attach code. With
// kShmCreated the calling thread holds the segment's mutex, taken before the mapping was
// created: it writes the initial contents and then calls ShmUnlock, so no other process sees
// the segment uninitialised. A segment that exists is attached even when its mutex is kept past
// the bound (kShmOpenedBusy); only a new one then fails (kShmBusy), as it could not be
// initialised alone. A name of 256 characters or more fails with kShmFailed.
int ShmAttach(int slot, int size, const char* name);
// kShmDetachedLast when the process no longer maps the segment after this call, else
// kShmDetachedKept.
int ShmDetach(int slot);
// The slot's usable area, or null when not attached.
void* ShmGetPtr(int slot);
// The slot's mapping size (usable size + 4).
int ShmGetSize(int slot);
// How long a lock of a segment waits for its mutex by default. The mutex is held only for a
// few copies, so a holder that keeps it this long is stopped or hung.
constexpr DWORD kShmLockWaitMs = 3000;
// ShmLock's result when `abort` was signalled first.
constexpr DWORD kShmLockAborted = WAIT_OBJECT_0 + 1;

// Waits on the segment's mutex for at most `milliseconds`, or until `abort` (when given) is
// signalled: WAIT_OBJECT_0 or WAIT_ABANDONED (the caller owns it), WAIT_TIMEOUT,
// kShmLockAborted or WAIT_FAILED.
DWORD ShmLock(int slot, DWORD milliseconds = kShmLockWaitMs, HANDLE abort = nullptr);
// Says on standard error that the mutex of segment `name` was not had in time.
void ShmReportBusy(const char* name);
// Releases the segment's mutex; non-zero on success.
BOOL ShmUnlock(int slot);

// Creates or opens the mutex and the mapping of `info` (size and name set) and maps a view;
// on success `info->data` is the view start. An attach code.
int AttachShm(ShmInfo* info);
// Unmaps the view (`info->data` is the view start) and closes both handles; always 3.
int DeleteShm(ShmInfo* info);
