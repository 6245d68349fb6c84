#include "platform/kernel/handle_table.h"

#include <mutex>
#include <unordered_map>

namespace {

// Handle values step by 4, as Win32's do, and start high enough never to be mistaken for a
// small integer or a pseudo-handle.
constexpr ULONG_PTR kFirstHandle = 0x1000;
constexpr ULONG_PTR kHandleStep = 4;

struct Table {
  std::mutex mutex;
  std::unordered_map<ULONG_PTR, std::shared_ptr<HandleObject>> entries;
  ULONG_PTR next = kFirstHandle;
};

// Never destroyed: handles may be closed from static destructors of other modules.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

HandleObject::~HandleObject() = default;

BOOL HandleObject::DeviceControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

HANDLE HandleTable::Add(std::shared_ptr<HandleObject> object) {
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  ULONG_PTR value = table.next;
  table.next += kHandleStep;
  table.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> HandleTable::Get(HANDLE handle) {
  Table& table = TheTable();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it != table.entries.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool HandleTable::Remove(HANDLE handle) {
  std::shared_ptr<HandleObject> removed;  // destroyed outside the table's lock
  Table& table = TheTable();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it != table.entries.end()) {
      removed = std::move(it->second);
      table.entries.erase(it);
    }
  }
  if (!removed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

size_t HandleTable::Count() {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.entries.size();
}

BOOL CloseHandle(HANDLE hObject) { return HandleTable::Remove(hObject) ? TRUE : FALSE; }
