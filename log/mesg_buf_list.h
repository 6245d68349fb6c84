// CMesgBufList: a locked list of copies of log messages that keeps at most the 100 newest
// when appended at the tail. A node owns its message (allocated with malloc, freed with free);
// the list owns its nodes. A reader that walks the list holds Lock()/Unlock() meanwhile.
#pragma once

#include "log/log_buf_msg.h"
#include "toolkit/os_mutex.h"

class CMesgBufNode {
 public:
  // Takes ownership of `msg`, which was allocated with malloc.
  explicit CMesgBufNode(LogBufMsg* msg) : m_pMsg(msg) {}
  ~CMesgBufNode();
  CMesgBufNode(const CMesgBufNode&) = delete;
  CMesgBufNode& operator=(const CMesgBufNode&) = delete;

  LogBufMsg* GetMsg() const { return m_pMsg; }
  CMesgBufNode* GetNext() const { return m_pNext; }

 private:
  friend class CMesgBufList;
  LogBufMsg* m_pMsg;
  CMesgBufNode* m_pNext = nullptr;
};

constexpr int kMesgBufMaxCount = 100;

class CMesgBufList {
 public:
  CMesgBufList() = default;
  virtual ~CMesgBufList();
  CMesgBufList(const CMesgBufList&) = delete;
  CMesgBufList& operator=(const CMesgBufList&) = delete;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  CMesgBufNode* GetHead() const { return m_pHead; }
  CMesgBufNode* GetTail() const { return m_pTail; }
  int GetCount() const { return m_nCount; }

  // Appends the node (taking ownership); drops the head when that makes more than 100.
  void InsertTail(CMesgBufNode* node);
  // Puts the node first (taking ownership); no maximum applies.
  void InsertHead(CMesgBufNode* node);

 private:
  CMesgBufNode* m_pHead = nullptr;
  CMesgBufNode* m_pTail = nullptr;
  int m_nCount = 0;
  int m_nMaxCount = kMesgBufMaxCount;
  os_mutex m_mutex{false};
};
