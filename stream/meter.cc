#include "stream/meter.h"

#include "debug/debug_message.h"
#include "toolkit/os_event_semaphore.h"
#include "toolkit/os_sem_lock.h"

namespace {

constexpr int kDefaultStackSize = 0;

}  // namespace

CMeter::CMeter(unsigned capacity, unsigned ticksPerRefill, os_event_semaphore& tick)
    : m_Units(capacity),
      m_nCapacity(capacity),
      m_nTicksPerRefill(ticksPerRefill),
      m_nTickCount(0),
      m_Tick(tick),
      m_bStop(false) {
  m_Feeder = CQORThread(&CMeter::FeederStub, this, kDefaultStackSize);
}

CMeter::~CMeter() {
  m_bStop = true;
  if (DebugMessagesOn()) WriteDebugMessage("Waiting for feeder thread");
  if (m_Feeder.Status() == CQORThread::ThreadRunning) CQORThread::WaitForThread(m_Feeder);
}

std::uint32_t CMeter::FeederStub(void* meter) {
  static_cast<CMeter*>(meter)->Feeder();
  return 0;
}

void CMeter::Feeder() {
  for (;;) {
    m_Tick.wait();
    if (m_bStop) return;
    Feed();
  }
}

void CMeter::Feed() {
  if (++m_nTickCount != m_nTicksPerRefill) return;
  if (DebugMessagesOn()) WriteDebugMessage("Feeding the Meter");
  m_nTickCount = 0;
  os_sem_lock<os_mutex> hold(m_Units.mutex());
  const unsigned missing = m_nCapacity - m_Units.count();
  if (missing != 0) m_Units.unlock(missing);  // posts the event
}

void CMeter::lock(unsigned n) {
  os_mutex& mutex = m_Units.mutex();
  os_event_semaphore& event = m_Units.event();
  os_sem_lock<os_mutex> hold(mutex);
  while (m_Units.count() < n) {
    // Too few for us: sleep until the feeder adds units and posts the event. Reset and wait
    // happen under the mutex that the feeder holds to post, so its post cannot be missed.
    event.reset();
    event.wait(mutex);
  }
  m_Units.count() -= n;
  if (m_Units.count() == 0) event.reset();
}

unsigned CMeter::greedy_try_lock(unsigned n) {
  os_mutex& mutex = m_Units.mutex();
  os_event_semaphore& event = m_Units.event();
  os_sem_lock<os_mutex> hold(mutex);
  while (m_Units.count() == 0) {
    event.reset();
    event.wait(mutex);
  }
  unsigned& count = m_Units.count();
  if (n < count) {
    count -= n;
    return n;
  }
  const unsigned taken = count;
  count = 0;
  event.reset();
  return taken;
}

unsigned CMeter::Available() {
  os_sem_lock<os_mutex> hold(m_Units.mutex());
  return m_Units.count();
}
