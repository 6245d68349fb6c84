// ReportingSink: a Sink for WalkSchedule (convert/schedule_layout.h) that hands every field on
// to another Sink and, once every kFieldsPerReport fields, calls `report(field)` with the field
// being passed, so that a caller can show how far a walk has come without slowing it by a call
// per field. It answers as the Sink it wraps; `report` cannot stop the walk.
#pragma once

#include <cstdint>

#include "convert/schedule_layout.h"

template <class Sink, class Report>
class ReportingSink {
 public:
  static constexpr std::uint64_t kFieldsPerReport = 1024;

  ReportingSink(Sink& sink, Report report) : m_sink(sink), m_report(report) {}

  template <typename T>
  bool Put(const ScheduleField& field, const T& value) {
    Tick(field);
    return m_sink.Put(field, value);
  }
  // Only where the wrapped Sink takes lists element by element.
  template <typename T>
    requires requires(Sink& sink, const ScheduleField& field, const T& value) { sink.PutElement(field, value); }
  bool PutElement(const ScheduleField& field, const T& value) {
    Tick(field);
    return m_sink.PutElement(field, value);
  }
  bool PutWidened(const ScheduleField& field, unsigned int value) {
    Tick(field);
    return m_sink.PutWidened(field, value);
  }

 private:
  void Tick(const ScheduleField& field) {
    if (++m_fields % kFieldsPerReport == 0) m_report(field);
  }

  Sink& m_sink;
  Report m_report;
  std::uint64_t m_fields = 0;
};
