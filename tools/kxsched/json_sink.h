// A Sink for WalkSchedule that builds the JSON form of every field: the header's fields at the
// top, then "entries", each with its fields and "paths". Strings are JSON strings when every
// byte is printable ASCII, otherwise {"hex": "..."} so that no byte is lost or altered.
#pragma once

#include <list>
#include <string>

#include "convert/schedule_layout.h"
#include "nlohmann/json.hpp"

class JsonSink {
 public:
  using Json = nlohmann::ordered_json;

  bool Put(const ScheduleField& field, const std::string& value);
  bool Put(const ScheduleField& field, unsigned int value);
  bool Put(const ScheduleField& field, unsigned short value);
  bool Put(const ScheduleField& field, std::uint64_t value);
  bool Put(const ScheduleField& field, int value);
  bool Put(const ScheduleField& field, bool value);
  bool Put(const ScheduleField& field, const CQORAddress& value);
  bool Put(const ScheduleField& field, const CXFormPath& value);
  bool Put(const ScheduleField& field, const std::list<CTimeDate>& value);
  bool Put(const ScheduleField& field, const std::list<CTimeWindow>& value);
  bool Put(const ScheduleField& field, const os_time_and_date& value);
  bool PutWidened(const ScheduleField& field, unsigned int value);

  const Json& Result() const { return m_root; }

 private:
  Json& Slot(const ScheduleField& field);

  Json m_root = Json::object();
};

// The JSON forms of the values, also used for the sample and the tests.
nlohmann::ordered_json ScheduleText(const std::string& bytes);
nlohmann::ordered_json ScheduleTime(const os_time& time);
nlohmann::ordered_json ScheduleTimeAndDate(const os_time_and_date& value);
nlohmann::ordered_json ScheduleAddress(const CQORAddress& address);
