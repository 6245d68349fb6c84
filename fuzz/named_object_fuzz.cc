// Puts arbitrary bytes where a named object of the prefix lives (as a damaged or hostile
// process of the prefix could) and opens it as an event and as a mapping: neither open may
// crash or map more than the file holds, and an object that is usable must work.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/kernel/file_mapping.h"
#include "platform/kernel/named_object.h"
#include "platform/kernel/sync_objects.h"

namespace {

constexpr char kName[] = "FuzzedObject";
constexpr size_t kMinimumFile = 8192;

void Plant(const uint8_t* data, size_t size) {
  const std::string path = NamedObject::ObjectPath(kName);
  unlink(path.c_str());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  // The bytes are the start of the header page; the file is at least two pages long, so
  // short inputs reach the header checks too.
  if (size < kMinimumFile && ftruncate(fd, kMinimumFile) != 0) std::abort();
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Plant(data, size);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, kName);
  if (e != nullptr) {
    SetEvent(e);
    if (WaitForSingleObject(e, 0) != WAIT_OBJECT_0) std::abort();
    CloseHandle(e);
  }
  Plant(data, size);
  HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kName);
  if (m != nullptr) {
    auto* view = static_cast<volatile char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view != nullptr) {
      view[0] = view[0];
      UnmapViewOfFile(const_cast<char*>(view));
    }
    CloseHandle(m);
  }
  unlink(NamedObject::ObjectPath(kName).c_str());
  return 0;
}
