// The one process-wide handle table. Every HANDLE the platform layer gives out (mutexes,
// events, semaphores, file mappings, threads, files, ...) is an entry here, and CloseHandle
// closes any of them.
//
// An entry holds a shared reference to a HandleObject; an operation looks its handle up and
// keeps the reference for as long as it runs, so a CloseHandle racing with a wait on the same
// handle never frees the object under the waiter. Handle values are never null and never
// INVALID_HANDLE_VALUE, and a closed value is not given out again in the process's lifetime.
#pragma once

#include <memory>

#include "platform/win_error.h"
#include "platform/win_types.h"

class SyncObject;

// What a handle refers to. Subsystems derive their own kinds (files, ...).
class HandleObject {
 public:
  virtual ~HandleObject();
  // The object to wait on, for WaitForSingleObject and WaitForMultipleObjects; null when the
  // object cannot be waited for (ERROR_INVALID_HANDLE).
  virtual SyncObject* Waitable() { return nullptr; }
  // The host file descriptor behind a file handle, for CreateFileMappingA on a file; -1 if
  // the object is not a file.
  virtual int FileDescriptor() const { return -1; }
  // DeviceIoControl on this handle: files answer the file-system control codes, devices their
  // own. The default refuses every code with ERROR_INVALID_FUNCTION.
  virtual BOOL DeviceControl(DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                             LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned);
};

class HandleTable {
 public:
  // Adds an object and returns its new handle (null, with ERROR_NOT_ENOUGH_MEMORY, when the
  // object is null).
  static HANDLE Add(std::shared_ptr<HandleObject> object);
  // The object of an open handle, or null (the last error is then ERROR_INVALID_HANDLE).
  static std::shared_ptr<HandleObject> Get(HANDLE handle);
  // The object of an open handle when it is of kind T, else null with ERROR_INVALID_HANDLE.
  template <class T>
  static std::shared_ptr<T> GetAs(HANDLE handle);
  // Removes the entry; false (ERROR_INVALID_HANDLE) when the handle is not open. The object
  // is destroyed once no operation holds it any more.
  static bool Remove(HANDLE handle);
  // The number of open handles in the process.
  static size_t Count();
};

// Closes a handle of any kind. FALSE with ERROR_INVALID_HANDLE when it is not open.
BOOL CloseHandle(HANDLE hObject);

template <class T>
std::shared_ptr<T> HandleTable::GetAs(HANDLE handle) {
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(Get(handle));
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}
