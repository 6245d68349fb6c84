// CTimeWindow: a span of every day, from a start time of day to an end time of day. A window whose start is later than its
// end crosses midnight; one whose start equals its end covers the whole day. Both ends are
// outside the window otherwise.
//
// Stream form: start, then end, each as an os_time (u16 hours, minutes, seconds, u32 µs).
#pragma once

#include <list>
#include <ostream>

#include "stream/streamable_object.h"
#include "toolkit/os_time.h"

class CObjectStream;

class CTimeWindow : public CStreamableObject {
 public:
  CTimeWindow();
  CTimeWindow(const os_time& start, const os_time& end);
  CTimeWindow(const CTimeWindow& other);
  CTimeWindow& operator=(const CTimeWindow& other);
  ~CTimeWindow() override;

  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  bool InWindow(const os_time& t) const;
  // At the current time of day.
  bool InWindow() const;

  const os_time& Start() const { return m_start; }
  const os_time& End() const { return m_end; }

  bool operator==(const CTimeWindow& other) const;
  // Starts only: this window opens earlier.
  bool operator<(const CTimeWindow& other) const;

 private:
  os_time m_start;
  os_time m_end;
};

// "<start> to <end>" in the toolkit's time format.
std::ostream& operator<<(std::ostream& os, const CTimeWindow& window);

// A u32 count, then each window's stream form.
CObjectStream& operator<<(CObjectStream& stream, const std::list<CTimeWindow>& list);
CObjectStream& operator>>(CObjectStream& stream, std::list<CTimeWindow>& list);
