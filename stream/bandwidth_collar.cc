#include "stream/bandwidth_collar.h"

#include <string>

#include "debug/debug_message.h"
#include "mem/buffer.h"

namespace {

// Units a bool costs: it is one byte's worth, whatever the medium makes of it.
constexpr unsigned kBoolUnits = 1;

}  // namespace

// The next adapter is linked only once the meter stands, so a meter that cannot be built
// leaves the caller's adapter to the caller.
CBandwidthCollar::CBandwidthCollar(CAdapter* next, int capacity, int ticksPerRefill,
                                   os_event_semaphore& tick)
    : CForwardingAdapter(nullptr),
      m_Meter(static_cast<unsigned>(capacity), static_cast<unsigned>(ticksPerRefill), tick) {
  ReplaceNext(next);
  if (DebugMessagesOn()) WriteDebugMessage("BandwidthCollar Created");
}

// The meter is destroyed after this body, waiting for its feeder; the base then deletes a
// next adapter that is still linked.
CBandwidthCollar::~CBandwidthCollar() {
  if (DebugMessagesOn()) WriteDebugMessage("BandwidthCollar Destroyed");
}

template <typename T>
CAdapter& CBandwidthCollar::Metered(unsigned units, T value) {
  m_Meter.lock(units);
  *m_pNext << value;
  return *this;
}

CAdapter& CBandwidthCollar::operator<<(double value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(float value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(std::uint64_t value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(__int64 value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(unsigned int value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(int value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(unsigned short value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(short value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(bool value) { return Metered(kBoolUnits, value); }
CAdapter& CBandwidthCollar::operator<<(unsigned char value) { return Metered(sizeof value, value); }
CAdapter& CBandwidthCollar::operator<<(char value) { return Metered(sizeof value, value); }

// Each piece is as many bytes as there are units, so a long run never waits for its whole
// length. Buffer writes log their progress before each piece.
void CBandwidthCollar::WritePieces(const void* data, unsigned int length, bool logProgress) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  unsigned int sent = 0;
  while (sent < length) {
    if (logProgress && DebugMessagesOn()) WriteDebugMessage(std::to_string(sent) + " < " + std::to_string(length));
    const unsigned int piece = m_Meter.greedy_try_lock(length - sent);
    m_pNext->RawWrite(bytes + sent, piece);
    sent += piece;
  }
}

CAdapter& CBandwidthCollar::operator<<(const CBuffer& value) {
  WritePieces(value.Data(), value.Size(), true);
  return *this;
}

void CBandwidthCollar::RawWrite(const void* data, unsigned int length) {
  WritePieces(data, length, false);
}

CAdapter& CBandwidthCollar::operator>>(CBuffer& value) {
  m_pNext->RawRead(value.Data(), value.Size());
  return *this;
}
