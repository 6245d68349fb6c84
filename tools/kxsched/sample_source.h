// A Source for WalkSchedule that makes up a plausible schedule: fixed counts, every other
// value drawn from a seeded generator, so that one seed always gives the same file.
#pragma once

#include <cstdint>
#include <list>
#include <random>
#include <string>

#include "convert/schedule_layout.h"

class SampleSource {
 public:
  SampleSource(unsigned int entries, unsigned int paths_per_entry, std::uint64_t seed);

  bool Take(const ScheduleField& field, std::string& value);
  bool Take(const ScheduleField& field, unsigned int& value);
  bool Take(const ScheduleField& field, unsigned short& value);
  bool Take(const ScheduleField& field, std::uint64_t& value);
  bool Take(const ScheduleField& field, int& value);
  bool Take(const ScheduleField& field, bool& value);
  bool Take(const ScheduleField& field, CQORAddress& value);
  bool Take(const ScheduleField& field, CXFormPath& value);
  bool Take(const ScheduleField& field, std::list<CTimeDate>& value);
  bool Take(const ScheduleField& field, std::list<CTimeWindow>& value);
  bool Take(const ScheduleField& field, os_time_and_date& value);
  bool TakeCount(const ScheduleField& field, unsigned short& count, std::uint64_t);
  bool TakeCount(const ScheduleField& field, unsigned int& count, std::uint64_t);
  bool TakeWidened(const ScheduleField& field, unsigned int& value);

 private:
  std::uint64_t Draw(std::uint64_t below);
  CQORAddress Address();
  os_time_and_date Stamp();

  unsigned int m_entries;
  unsigned int m_paths;
  std::uint64_t m_seed;
  std::mt19937_64 m_random;
};
