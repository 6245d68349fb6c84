#include "tools/kxstats/stats_format.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "log/stat_header.h"
#include "tools/tool_text.h"

namespace kxstats {

namespace {

template <typename F>
void ForEachUsedEntry(const SStatHeader& header, std::size_t size, F f) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
  const int entries = StatTableEntries(header, size);
  for (int i = 0; i < entries; ++i) {
    const unsigned char* entry = bytes + kStatHeaderFixedSize + i * kStatEntrySize;
    bool used = false;
    for (int b = 0; b < kStatEntrySize; ++b) used = used || entry[b] != 0;
    if (used)
      f(i, HexDigits(std::string_view(reinterpret_cast<const char*>(entry), kStatEntrySize), false));
  }
}

std::string Stamp(std::int32_t seconds, const char* format) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{t - day};
  char text[40];
  std::snprintf(text, sizeof text, format, static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace

std::string HeaderLine(const SStatHeader& header) {
  return "header length " + std::to_string(header.HeaderLength()) + ", free bytes " +
         std::to_string(header.FreeBytes()) + ", max objects " +
         std::to_string(header.MaxObjects()) + ", next free offset " +
         std::to_string(header.NextFreeOffset());
}

nlohmann::json HeaderJson(const SStatHeader& header) {
  return {{"header_length", header.HeaderLength()},
          {"free_bytes", header.FreeBytes()},
          {"max_objects", header.MaxObjects()},
          {"next_free_offset", header.NextFreeOffset()},
          {"reserved", header.Reserved()}};
}

std::string EntryLines(const SStatHeader& header, std::size_t size, int* used) {
  std::string lines;
  *used = 0;
  ForEachUsedEntry(header, size, [&](int index, const std::string& hex) {
    lines += "  #" + std::to_string(index) + " " + hex + "\n";
    ++*used;
  });
  return lines;
}

nlohmann::json EntriesJson(const SStatHeader& header, std::size_t size) {
  nlohmann::json entries = nlohmann::json::array();
  ForEachUsedEntry(header, size, [&](int index, const std::string& hex) {
    entries.push_back({{"index", index}, {"bytes", hex}});
  });
  return entries;
}

std::string StampText(std::int32_t seconds) {
  return Stamp(seconds, "%04d-%02u-%02u %02d:%02d:%02d UTC");
}

std::string StampIso(std::int32_t seconds) { return Stamp(seconds, "%04d-%02u-%02uT%02d:%02d:%02dZ"); }

}  // namespace kxstats
