#include "log/logging_event.h"

#include "log/logging_abort.h"
#include "log/shm_security.h"
#include "platform/kernel/kernel_objects.h"

CLoggingEvent::CLoggingEvent() {
  ShmSecurity security;
  if (!security.Ok()) return;
  m_hEvent = CreateEventA(security.Attributes(), TRUE, FALSE, kLoggingEventName);
  if (m_hEvent != nullptr) m_held = HeldHandle(m_hEvent);
}

CLoggingEvent::~CLoggingEvent() {
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}

void CLoggingEvent::Pulse() {
  if (m_hEvent != nullptr) m_held.PulseEvent();
}

int CLoggingEvent::Wait(CLoggingAbortEvent* abort, DWORD milliseconds) {
  if (m_hEvent == nullptr) return -1;
  HANDLE handles[2] = {m_hEvent, nullptr};
  DWORD count = 1;
  if (abort != nullptr) handles[count++] = abort->GetData()->Handle();
  WaitForMultipleObjects(count, handles, FALSE, milliseconds);
  if (abort != nullptr && abort->IsSet()) return -1;
  return 0;
}
