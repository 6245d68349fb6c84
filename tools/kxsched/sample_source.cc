#include "tools/kxsched/sample_source.h"

#include <cstdio>

#include "toolkit/os_date.h"
#include "toolkit/os_time.h"
#include "toolkit/os_time_zone.h"

namespace {

// Dates of the sample's time stamps: 2020-01-01 and the ten years after it.
constexpr long kFirstJulianDay = 2458850;
constexpr long kJulianDaySpan = 3653;

}  // namespace

SampleSource::SampleSource(unsigned int entries, unsigned int paths_per_entry, std::uint64_t seed)
    : m_entries(entries), m_paths(paths_per_entry), m_seed(seed), m_random(seed) {}

std::uint64_t SampleSource::Draw(std::uint64_t below) { return below == 0 ? m_random() : m_random() % below; }

CQORAddress SampleSource::Address() {
  if (Draw(2) == 0) {
    // 10.x.y.z in host order, as the address constructors keep it.
    CQORAddress address((std::uint64_t{10} << 24) | Draw(1u << 24), QOR_PROT_IP);
    return address;
  }
  return CQORAddress("\\\\server" + std::to_string(Draw(100)) + "\\share", QOR_PROT_FILE);
}

os_time_and_date SampleSource::Stamp() {
  os_time time(static_cast<unsigned short>(Draw(24)), static_cast<unsigned short>(Draw(60)),
               static_cast<unsigned short>(Draw(60)), static_cast<unsigned long>(Draw(1000000)));
  os_date date(kFirstJulianDay + static_cast<long>(Draw(kJulianDaySpan)));
  if (Draw(2) == 0) return os_time_and_date(time, date, os_time_zone::greenwich());
  return os_time_and_date(time, date);
}

bool SampleSource::Take(const ScheduleField& field, std::string& value) {
  if (field.entry < 0) {
    value = "Kestrix schedule sample, seed " + std::to_string(m_seed);
  } else {
    value = "c:\\data\\dir" + std::to_string(field.entry) + "\\file" + std::to_string(field.path) +
            "_" + std::to_string(Draw(100000)) + ".dat";
  }
  return true;
}

bool SampleSource::Take(const ScheduleField&, unsigned int& value) {
  value = static_cast<unsigned int>(Draw(0));
  return true;
}

bool SampleSource::Take(const ScheduleField&, unsigned short& value) {
  value = static_cast<unsigned short>(Draw(0));
  return true;
}

bool SampleSource::Take(const ScheduleField&, std::uint64_t& value) {
  value = Draw(0);
  return true;
}

bool SampleSource::Take(const ScheduleField&, int& value) {
  value = static_cast<int>(Draw(0));
  return true;
}

bool SampleSource::Take(const ScheduleField&, bool& value) {
  value = Draw(2) == 1;
  return true;
}

bool SampleSource::Take(const ScheduleField&, CQORAddress& value) {
  value = Address();
  return true;
}

bool SampleSource::Take(const ScheduleField& field, CXFormPath& value) {
  const std::string dir = "dir" + std::to_string(field.entry) + "/";
  CXFormPath::PathPairList pairs = {{"C:/data/" + dir, "D:/backup/" + dir},
                                    {"C:/work/" + dir, "E:/mirror/" + dir}};
  value = CXFormPath(Address(), pairs, true);
  return true;
}

bool SampleSource::Take(const ScheduleField&, std::list<CTimeDate>& value) {
  value.clear();
  for (std::uint64_t i = Draw(4); i > 0; --i) value.push_back(CTimeDate(Stamp()));
  return true;
}

bool SampleSource::Take(const ScheduleField&, std::list<CTimeWindow>& value) {
  value.clear();
  for (std::uint64_t i = Draw(3); i > 0; --i) {
    value.push_back(CTimeWindow(os_time(static_cast<unsigned short>(Draw(24)), 0, 0, 0),
                                os_time(static_cast<unsigned short>(Draw(24)), 30, 0, 0)));
  }
  return true;
}

bool SampleSource::Take(const ScheduleField&, os_time_and_date& value) {
  value = Stamp();
  return true;
}

bool SampleSource::TakeCount(const ScheduleField&, unsigned short& count, std::uint64_t) {
  count = static_cast<unsigned short>(m_entries);
  return true;
}

bool SampleSource::TakeCount(const ScheduleField&, unsigned int& count, std::uint64_t) {
  count = m_paths;
  return true;
}

bool SampleSource::TakeWidened(const ScheduleField&, unsigned int& value) {
  // The old layout holds 16 bits here.
  value = static_cast<unsigned int>(Draw(0x10000));
  return true;
}
