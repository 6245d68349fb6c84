// Reads arbitrary bytes through a secured stream with the encryption adapter (chain flags 6 and
// 7: byte order over encryption, optionally compression): the first eight bytes are the session
// key, the next byte picks the reads, the rest is the transport's bytes. No input may crash the
// reader, make it allocate beyond what the transport holds, or leave it reading after a failure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <list>
#include <string>

#include "fuzz/value_stream_input.h"
#include "mem/buffer.h"
#include "stream/binary_stream_adapter.h"
#include "stream/connectable_object_stream.h"
#include "stream/container_encoding.h"
#include "types/qor_path.h"

namespace {

constexpr size_t kKeyBytes = 8;
constexpr int kReads = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kKeyBytes + 1) return 0;
  std::uint64_t key = 0;
  std::memcpy(&key, data, kKeyBytes);
  const unsigned choice = data[kKeyBytes];
  const std::string transport(reinterpret_cast<const char*>(data) + kKeyBytes + 1,
                              size - kKeyBytes - 1);
  const std::string path = kxfuzz::ScratchPath("in");
  kxfuzz::Put(path, transport);

  const int flags = (choice & 0x80) ? 7 : 6;
  CConnectableObjectStream stream(
      new CBinaryStreamAdapter(new std::fstream(path, std::ios::in | std::ios::binary)), flags);
  stream.SetSessionKey(key);
  stream.SetStreamSecured(true);
  try {
    for (int i = 0; i < kReads && stream.Good(); ++i) {
      switch ((choice + i) % 7) {
        case 0: {
          std::string s;
          // A string keeps its length even when its bytes run out; the length is 16 bits.
          stream >> s;
          break;
        }
        case 1: {
          CBuffer b;
          stream >> b;
          if (b.Size() > transport.size()) std::abort();
          break;
        }
        case 2: {
          unsigned int u = 0;
          stream >> u;
          break;
        }
        case 3: {
          bool flag = false;
          stream >> flag;
          break;
        }
        case 4: {
          std::list<std::string> l;
          stream >> l;
          if (l.size() > transport.size()) std::abort();
          break;
        }
        case 5: {
          CQORPath p(true);
          stream >> p;
          break;
        }
        default:
          stream.Flush(kFlushAfterRead);
          break;
      }
    }
  } catch (const os_time_toolkit_error&) {
  }
  return 0;
}
