#include "platform/kernel/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/named_object.h"

namespace {

// A file mapping: a paging-file mapping (named: the object's shared memory past its header;
// unnamed: a memfd) or a file's bytes.
class MappingObject : public HandleObject {
 public:
  ~MappingObject() override {
    if (own_fd_ >= 0) close(own_fd_);
  }

  int fd() const { return named_ ? named_->Fd() : own_fd_; }
  std::uint64_t base() const { return named_ ? named_->PayloadOffset() : 0; }
  std::uint64_t size() const { return size_; }
  const NamedObject* named() const { return named_.get(); }
  bool writable() const { return protect_ == PAGE_READWRITE; }

  static std::shared_ptr<MappingObject> FromNamed(std::shared_ptr<NamedObject> named) {
    auto object = std::make_shared<MappingObject>();
    object->size_ = named->PayloadSize();
    object->named_ = std::move(named);
    return object;
  }
  static std::shared_ptr<MappingObject> FromFd(int fd, std::uint64_t size, DWORD protect) {
    auto object = std::make_shared<MappingObject>();
    object->own_fd_ = fd;
    object->size_ = size;
    object->protect_ = protect;
    return object;
  }

 private:
  std::shared_ptr<NamedObject> named_;
  int own_fd_ = -1;
  std::uint64_t size_ = 0;
  DWORD protect_ = PAGE_READWRITE;
};

struct View {
  std::shared_ptr<MappingObject> mapping;  // keeps the mapping alive, as on Windows
  size_t length;
};

struct Views {
  std::mutex mutex;
  std::map<std::uintptr_t, View> by_address;
};

Views& TheViews() {
  static Views* views = new Views;
  return *views;
}

std::uint64_t Join(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool ValidProtect(DWORD protect) {
  DWORD page = protect & 0xFF;
  return page == PAGE_READONLY || page == PAGE_READWRITE || page == PAGE_WRITECOPY;
}

HANDLE FileBackedMapping(HANDLE hFile, DWORD protect, std::uint64_t size) {
  std::shared_ptr<HandleObject> file = HandleTable::Get(hFile);
  if (!file || file->FileDescriptor() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  struct stat st;
  if (fstat(file->FileDescriptor(), &st) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) size = file_size;
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);  // an empty file cannot be mapped
    return nullptr;
  }
  if (size > file_size) {
    if (protect != PAGE_READWRITE) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (ftruncate(file->FileDescriptor(), static_cast<off_t>(size)) != 0) {
      SetLastErrorFromErrno();
      return nullptr;
    }
  }
  int fd = dup(file->FileDescriptor());
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  HANDLE handle = HandleTable::Add(MappingObject::FromFd(fd, size, protect));
  if (handle != nullptr) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
  if (!ValidProtect(flProtect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD protect = flProtect & 0xFF;
  const std::uint64_t size = Join(dwMaximumSizeHigh, dwMaximumSizeLow);
  const bool named = lpName != nullptr && lpName[0] != '\0';
  if (hFile != INVALID_HANDLE_VALUE) {
    if (named) {
      // Named mappings of files are not shared between processes here.
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    return FileBackedMapping(hFile, protect, size);
  }
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (named) {
    bool created = false;
    std::shared_ptr<NamedObject> object = NamedObject::Open(
        ObjectKind::kMapping, lpName, size, NamedObject::Mode::kCreate, nullptr, &created);
    if (!object) return nullptr;
    HANDLE handle = HandleTable::Add(MappingObject::FromNamed(std::move(object)));
    if (handle != nullptr) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
  }
  int fd = memfd_create("kx-mapping", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno();
    if (fd >= 0) close(fd);
    return nullptr;
  }
  HANDLE handle = HandleTable::Add(MappingObject::FromFd(fd, size, PAGE_READWRITE));
  if (handle != nullptr) SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) {
  if (lpName == nullptr || lpName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  std::shared_ptr<NamedObject> object = NamedObject::Open(
      ObjectKind::kMapping, lpName, 0, NamedObject::Mode::kOpen, nullptr, &created);
  if (!object) return nullptr;
  return HandleTable::Add(MappingObject::FromNamed(std::move(object)));
}

std::string MappingIncarnation(HANDLE hFileMappingObject) {
  std::shared_ptr<MappingObject> mapping = HandleTable::GetAs<MappingObject>(hFileMappingObject);
  if (!mapping || mapping->named() == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::string();
  }
  return mapping->named()->Incarnation();
}

int LockMappingForProcess(HANDLE hFileMappingObject, pid_t* holder) {
  *holder = 0;
  std::shared_ptr<MappingObject> mapping = HandleTable::GetAs<MappingObject>(hFileMappingObject);
  if (!mapping || mapping->named() == nullptr) return EBADF;
  return mapping->named()->LockForProcess(holder);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  std::shared_ptr<MappingObject> mapping = HandleTable::GetAs<MappingObject>(hFileMappingObject);
  if (!mapping) return nullptr;
  const std::uint64_t offset = Join(dwFileOffsetHigh, dwFileOffsetLow);
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  if (offset % page != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= mapping->size() || dwNumberOfBytesToMap > mapping->size() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t length =
      dwNumberOfBytesToMap == 0 ? static_cast<size_t>(mapping->size() - offset) : dwNumberOfBytesToMap;
  const bool copy = (dwDesiredAccess & FILE_MAP_COPY) != 0 && dwDesiredAccess != FILE_MAP_ALL_ACCESS;
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0 || copy;
  if (write && !copy && !mapping->writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* address = mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0),
                       copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd(),
                       static_cast<off_t>(mapping->base() + offset));
  if (address == MAP_FAILED) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  Views& views = TheViews();
  std::lock_guard<std::mutex> lock(views.mutex);
  views.by_address[reinterpret_cast<std::uintptr_t>(address)] = View{std::move(mapping), length};
  return address;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  View view;
  {
    Views& views = TheViews();
    std::lock_guard<std::mutex> lock(views.mutex);
    auto it = views.by_address.find(reinterpret_cast<std::uintptr_t>(lpBaseAddress));
    if (it == views.by_address.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    views.by_address.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), view.length);
  return TRUE;  // the mapping reference goes with `view`, after the unmap
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(lpBaseAddress);
  std::uintptr_t start = 0;
  size_t length = 0;
  {
    Views& views = TheViews();
    std::lock_guard<std::mutex> lock(views.mutex);
    auto it = views.by_address.upper_bound(address);
    if (it == views.by_address.begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --it;
    if (address >= it->first + it->second.length) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    start = address - (address - it->first) % page;
    const std::uintptr_t end = it->first + it->second.length;
    length = dwNumberOfBytesToFlush == 0 ? end - start
                                         : std::min<std::uintptr_t>(end, address + dwNumberOfBytesToFlush) - start;
  }
  if (msync(reinterpret_cast<void*>(start), length, MS_SYNC) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
