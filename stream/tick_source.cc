#include "stream/tick_source.h"

#include "toolkit/os_event_semaphore.h"

CTickSource::CTickSource(os_event_semaphore& event, std::chrono::microseconds period)
    : m_Event(event),
      m_Period(period),
      m_nTicks(0),
      m_Thread([this](std::stop_token stop) { Run(stop); }) {}

CTickSource::~CTickSource() {
  m_Thread.request_stop();  // wakes the wait in Run
  m_Thread.join();
}

void CTickSource::Run(std::stop_token stop) {
  auto next = std::chrono::steady_clock::now() + m_Period;
  std::unique_lock<std::mutex> hold(m_Mutex);
  for (;;) {
    // Sleeps until the next tick is due or a stop is asked for, whichever is first.
    m_Stopped.wait_until(hold, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    m_nTicks.fetch_add(1);
    m_Event.pulse();
    next += m_Period;
  }
}
