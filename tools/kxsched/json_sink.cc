#include "tools/kxsched/json_sink.h"

#include <cstdio>

#include "tools/tool_text.h"
#include "toolkit/os_time_zone.h"

namespace {

std::string Key(const char* name) {
  std::string key;
  for (const char* p = name; *p != '\0'; ++p) key += (*p == ' ' || *p == '-') ? '_' : *p;
  return key;
}

}  // namespace

nlohmann::ordered_json ScheduleText(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c < 0x20 || c > 0x7e) return {{"hex", HexDigits(bytes, false)}};
  }
  return bytes;
}

nlohmann::ordered_json ScheduleTime(const os_time& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%06lu", unsigned{t.hours()}, unsigned{t.minutes()},
                unsigned{t.seconds()}, static_cast<unsigned long>(t.microseconds()));
  return text;
}

nlohmann::ordered_json ScheduleTimeAndDate(const os_time_and_date& value) {
  const os_date date = value.date();
  char day[32];
  std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(date.year()),
                unsigned{date.month()}, unsigned{date.day()});
  return {{"utc", &value.time_zone() == &os_time_zone::greenwich()},
          {"date", day},
          {"julian_day", date.julian_day()},
          {"time", ScheduleTime(value.time())}};
}

nlohmann::ordered_json ScheduleAddress(const CQORAddress& address) {
  return {{"protocol", address.Protocol()},
          {"address", address.Address()},
          {"net_number", address.NetNumber()},
          {"path", ScheduleText(address.Path())},
          {"text", ScheduleText(address.AsString())}};
}

JsonSink::Json& JsonSink::Slot(const ScheduleField& field) {
  Json* at = &m_root;
  if (field.entry >= 0) at = &m_root["entries"][static_cast<std::size_t>(field.entry)];
  if (field.path >= 0) at = &(*at)["paths"][static_cast<std::size_t>(field.path)];
  return (*at)[Key(field.name)];
}

bool JsonSink::Put(const ScheduleField& field, const std::string& value) {
  Slot(field) = ScheduleText(value);
  return true;
}
bool JsonSink::Put(const ScheduleField& field, unsigned int value) {
  Slot(field) = value;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, unsigned short value) {
  Slot(field) = value;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, std::uint64_t value) {
  Slot(field) = value;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, int value) {
  Slot(field) = value;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, bool value) {
  Slot(field) = value;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, const CQORAddress& value) {
  Slot(field) = ScheduleAddress(value);
  return true;
}
bool JsonSink::Put(const ScheduleField& field, const CXFormPath& value) {
  Json pairs = Json::array();
  for (const auto& [source, target] : value.Pairs()) {
    pairs.push_back({{"source", ScheduleText(source)}, {"target", ScheduleText(target)}});
  }
  Slot(field) = {{"address", ScheduleAddress(value.GetAddress())},
                 {"pairs", pairs},
                 {"case_sensitive", value.IsCaseSensitive()}};
  return true;
}
bool JsonSink::Put(const ScheduleField& field, const std::list<CTimeDate>& value) {
  Json list = Json::array();
  for (const CTimeDate& t : value) list.push_back(ScheduleTimeAndDate(t.Value()));
  Slot(field) = list;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, const std::list<CTimeWindow>& value) {
  Json list = Json::array();
  for (const CTimeWindow& w : value) list.push_back({{"start", ScheduleTime(w.Start())}, {"end", ScheduleTime(w.End())}});
  Slot(field) = list;
  return true;
}
bool JsonSink::Put(const ScheduleField& field, const os_time_and_date& value) {
  Slot(field) = ScheduleTimeAndDate(value);
  return true;
}
bool JsonSink::PutWidened(const ScheduleField& field, unsigned int value) {
  Slot(field) = value;
  return true;
}
