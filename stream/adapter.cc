#include "stream/adapter.h"

CAdapter::CAdapter(CAdapter* next) : m_pNext(next), m_pBottom(BottomOf(next)) {}

CAdapter::~CAdapter() { delete m_pNext; }

void CAdapter::Flush(int kind) {
  if (m_pNext != nullptr) m_pNext->Flush(kind);
}

void CAdapter::Reset() {
  if (m_pNext != nullptr) m_pNext->Reset();
}

bool CAdapter::Connected() { return m_pBottom != nullptr && m_pBottom->Connected(); }
bool CAdapter::Eof() { return m_pBottom != nullptr && m_pBottom->Eof(); }
bool CAdapter::Good() { return m_pBottom != nullptr && m_pBottom->Good(); }
bool CAdapter::Ok() { return m_pBottom != nullptr && m_pBottom->Ok(); }

std::uint64_t CAdapter::BytesAvailable() {
  return m_pNext != nullptr ? m_pNext->BytesAvailable() : 0;
}

void CAdapter::SetFailed() {
  if (m_pNext != nullptr) m_pNext->SetFailed();
}
