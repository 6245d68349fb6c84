// Puts arbitrary bytes into the shared log ring (as a damaged or hostile process of the prefix
// could) and reads it the ways readers do: single records, the oldest-first walk and the
// date and time of each record. No read may crash, run outside the ring or loop forever, and
// every record handed out ends its text within the field.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "log/logging_buffer.h"
#include "log/logging_interface.h"
#include "log/shm_manager.h"
#include "toolkit/os_date.h"
#include "toolkit/os_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CLoggingInterface* log = CLoggingInterface::Make(kLogNoEvent);
  LogBuf* ring = CShmManager::Make()->GetLoggingShm()->GetPtr();
  if (ring == nullptr) return 0;
  std::memset(static_cast<void*>(ring), 0, sizeof *ring);
  std::memcpy(static_cast<void*>(ring), data, size < sizeof *ring ? size : sizeof *ring);

  CLoggingBuffer buffer;
  LogBufMsg msg;
  for (int id : {0, 1, -1, INT_MAX, INT_MIN, static_cast<int>(ring->firstId)}) {
    if (buffer.ReadMessage(id, &msg) >= 0 && std::strlen(msg.text) >= sizeof msg.text) __builtin_trap();
    (void)msg.Date();
    (void)msg.Time();
  }
  log->SeekOldest();
  // Each delivery moves the reader forward, so a ring of any content ends the walk; bound it
  // all the same for headers whose ids jump about.
  for (int n = 0; n < 2 * kLogBufSlots && log->ReadNextMessage(&msg) == kLogReadMessage; ++n) {
    if (std::strlen(msg.text) >= sizeof msg.text) __builtin_trap();
  }
  log->WriteMessage(0, 2, "after fuzzing");
  CLoggingInterface::Destroy();
  return 0;
}
