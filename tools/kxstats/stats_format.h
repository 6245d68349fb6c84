// How kxstats shows statistics: the numbers of an SStatHeader and the used entries of its
// object table, as text lines or JSON, and a record's time stamp as a UTC time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nlohmann/json.hpp"

struct SStatHeader;

namespace kxstats {

// The four header numbers on one line, each after its name ("header length 612, ...").
std::string HeaderLine(const SStatHeader& header);
nlohmann::json HeaderJson(const SStatHeader& header);

// The entries of the table that hold a non-zero byte, as far as the first `size` bytes hold
// them: one line each, "  #<index> <24 hexadecimal digits>", or JSON {"index", "bytes"}.
std::string EntryLines(const SStatHeader& header, std::size_t size, int* used);
nlohmann::json EntriesJson(const SStatHeader& header, std::size_t size);

// Seconds since 1970-01-01 UTC as "2026-12-21 01:30:00 UTC" (or ISO 8601 "...T...Z").
std::string StampText(std::int32_t seconds);
std::string StampIso(std::int32_t seconds);

}  // namespace kxstats
