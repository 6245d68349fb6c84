#include "stream/adapter.h"

CAdapter::CAdapter(CAdapter* next) : m_pNext(next) {}

CAdapter::~CAdapter() { delete m_pNext; }

void CAdapter::Flush(int kind) {
  if (m_pNext != nullptr) m_pNext->Flush(kind);
}

void CAdapter::Reset() {
  if (m_pNext != nullptr) m_pNext->Reset();
}

bool CAdapter::Connected() { return m_pNext != nullptr && m_pNext->Connected(); }
bool CAdapter::Eof() { return m_pNext != nullptr && m_pNext->Eof(); }
bool CAdapter::Good() { return m_pNext != nullptr && m_pNext->Good(); }
bool CAdapter::Ok() { return m_pNext != nullptr && m_pNext->Ok(); }

std::uint64_t CAdapter::BytesAvailable() {
  return m_pNext != nullptr ? m_pNext->BytesAvailable() : 0;
}

void CAdapter::SetFailed() {
  if (m_pNext != nullptr) m_pNext->SetFailed();
}
