// CAdapter: one element of an object stream's adapter chain. Every typed value and raw run of
// bytes passes down through the chain on writing and up on reading; each adapter owns the one
// below it (deleted with it), and the bottom adapter owns the medium. The typed operators
// return the adapter so calls chain. The control operations forward to the next adapter. The
// state questions (Ok, Good, Eof, Connected) are the medium's: only a bottom adapter answers
// them itself, and every adapter above asks the bottom of its chain at once rather than the
// adapter next to it, so a question costs the same whatever the chain's length. With no
// adapter below, the chain has no medium: not Ok, not Good, not Eof.
//
// Beyond the classic operations, two hooks let readers of outside bytes stay bounded:
// BytesAvailable() is what the medium can still deliver (or kUnknownBytesAvailable); readers
// use it only to take a size in one piece and otherwise read in bounded pieces, so an adapter
// that holds bytes already taken from below may leave it as it is. SetFailed() puts the medium
// into its failed state, so that every later read and write is skipped.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

class CBuffer;

// BytesAvailable() when the medium cannot tell how much remains.
inline constexpr std::uint64_t kUnknownBytesAvailable = UINT64_MAX;

class CAdapter {
 public:
  explicit CAdapter(CAdapter* next = nullptr);
  virtual ~CAdapter();
  CAdapter(const CAdapter&) = delete;
  CAdapter& operator=(const CAdapter&) = delete;

  // unsigned __int64 is spelled std::uint64_t (ULONGLONG).
  virtual CAdapter& operator<<(const CBuffer& value) = 0;
  virtual CAdapter& operator<<(double value) = 0;
  virtual CAdapter& operator<<(float value) = 0;
  virtual CAdapter& operator<<(std::uint64_t value) = 0;
  virtual CAdapter& operator<<(__int64 value) = 0;
  virtual CAdapter& operator<<(unsigned int value) = 0;
  virtual CAdapter& operator<<(int value) = 0;
  virtual CAdapter& operator<<(unsigned short value) = 0;
  virtual CAdapter& operator<<(short value) = 0;
  virtual CAdapter& operator<<(bool value) = 0;
  virtual CAdapter& operator<<(unsigned char value) = 0;
  virtual CAdapter& operator<<(char value) = 0;

  virtual CAdapter& operator>>(CBuffer& value) = 0;
  virtual CAdapter& operator>>(double& value) = 0;
  virtual CAdapter& operator>>(float& value) = 0;
  virtual CAdapter& operator>>(std::uint64_t& value) = 0;
  virtual CAdapter& operator>>(__int64& value) = 0;
  virtual CAdapter& operator>>(unsigned int& value) = 0;
  virtual CAdapter& operator>>(int& value) = 0;
  virtual CAdapter& operator>>(unsigned short& value) = 0;
  virtual CAdapter& operator>>(short& value) = 0;
  virtual CAdapter& operator>>(bool& value) = 0;
  virtual CAdapter& operator>>(unsigned char& value) = 0;
  virtual CAdapter& operator>>(char& value) = 0;

  virtual void RawWrite(const void* data, unsigned int length) = 0;
  virtual void RawRead(void* data, unsigned int length) = 0;

  virtual void Flush(int kind);
  virtual void Reset();
  virtual bool Connected();
  virtual bool Eof();
  virtual bool Good();
  virtual bool Ok();

  virtual std::uint64_t BytesAvailable();
  virtual void SetFailed();

  // A literal would otherwise convert to bool and be written as one; strings go through the
  // string operators of the encodings.
  CAdapter& operator<<(const char*) = delete;

  CAdapter* Next() const { return m_pNext; }
  // Links this adapter onto `next` and hands back the adapter it held, which it no longer
  // owns. The object stream uses it to insert and remove a bandwidth collar.
  // The adapters above keep asking the same bottom, so a change of link must keep it (as
  // putting a collar over the bottom and taking it out again does).
  CAdapter* ReplaceNext(CAdapter* next) {
    CAdapter* previous = m_pNext;
    m_pNext = next;
    m_pBottom = BottomOf(next);
    return previous;
  }

 protected:
  CAdapter* m_pNext;

 private:
  static CAdapter* BottomOf(CAdapter* next) {
    if (next == nullptr) return nullptr;
    return next->m_pBottom != nullptr ? next->m_pBottom : next;
  }

  // The lowest adapter of the chain below this one; null for a bottom adapter.
  CAdapter* m_pBottom;
};
