#include "log/logging_abort.h"

#include "platform/kernel/kernel_objects.h"

CLoggingAbortEventData::CLoggingAbortEventData()
    : m_hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CLoggingAbortEventData::~CLoggingAbortEventData() {
  if (m_hEvent != nullptr) CloseHandle(m_hEvent);
}

CLoggingAbortEvent::CLoggingAbortEvent() : m_pData(new CLoggingAbortEventData()) {}

CLoggingAbortEvent::~CLoggingAbortEvent() { delete m_pData; }

void CLoggingAbortEvent::Set() {
  if (m_pData->Handle() != nullptr) SetEvent(m_pData->Handle());
}

bool CLoggingAbortEvent::IsSet() const {
  return m_pData->Handle() != nullptr && WaitForSingleObject(m_pData->Handle(), 0) == WAIT_OBJECT_0;
}

std::atomic<CLoggingAbortHandler*> CLoggingAbortHandler::clah{nullptr};

CLoggingAbortHandler::CLoggingAbortHandler(CLoggingAbortEvent* event) : m_pEvent(event) {
  clah = this;
  SetConsoleCtrlHandler(HandlerRoutine, TRUE);
}

CLoggingAbortHandler::~CLoggingAbortHandler() {
  // Withdrawing the handler waits for a HandlerRoutine that is running, so none can use this
  // object afterwards.
  SetConsoleCtrlHandler(HandlerRoutine, FALSE);
  CLoggingAbortHandler* self = this;
  clah.compare_exchange_strong(self, nullptr);
}

int CLoggingAbortHandler::Terminate() const { return m_nTerminate; }

void CLoggingAbortHandler::SetTerminate() { m_nTerminate = 1; }

void CLoggingAbortHandler::TerminateApp() { HandlerRoutine(CTRL_BREAK_EVENT); }

BOOL WINAPI HandlerRoutine(DWORD) {
  CLoggingAbortHandler* handler = CLoggingAbortHandler::clah;
  if (handler != nullptr) {
    handler->SetTerminate();
    if (handler->GetAbortEvent() != nullptr) handler->GetAbortEvent()->Set();
  }
  return TRUE;
}
