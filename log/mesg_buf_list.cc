#include "log/mesg_buf_list.h"

#include <cstdlib>

#include "toolkit/os_sem_lock.h"

CMesgBufNode::~CMesgBufNode() { std::free(m_pMsg); }

CMesgBufList::~CMesgBufList() {
  os_sem_lock<os_mutex> lock(m_mutex);
  while (m_pHead != nullptr) {
    CMesgBufNode* next = m_pHead->m_pNext;
    delete m_pHead;
    m_pHead = next;
  }
  m_pTail = nullptr;
  m_nCount = 0;
}

void CMesgBufList::InsertTail(CMesgBufNode* node) {
  os_sem_lock<os_mutex> lock(m_mutex);
  node->m_pNext = nullptr;
  if (m_pTail == nullptr) {
    m_pHead = node;
  } else {
    m_pTail->m_pNext = node;
  }
  m_pTail = node;
  ++m_nCount;
  if (m_nCount > m_nMaxCount) {
    CMesgBufNode* oldest = m_pHead;
    m_pHead = oldest->m_pNext;
    if (m_pHead == nullptr) m_pTail = nullptr;
    --m_nCount;
    delete oldest;
  }
}

void CMesgBufList::InsertHead(CMesgBufNode* node) {
  os_sem_lock<os_mutex> lock(m_mutex);
  node->m_pNext = m_pHead;
  m_pHead = node;
  if (m_pTail == nullptr) m_pTail = node;
  ++m_nCount;
}
