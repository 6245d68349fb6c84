#include "config/option_table.h"

#include <algorithm>

namespace {

// A numeric option whose Load default is its construction value, and one whose differs.
constexpr OptionDef NumberOption(std::string_view name, OptionField field, std::uint64_t value,
                           int position) {
  return {name, field, value, {}, value, {}, position};
}
constexpr OptionDef NumberOption(std::string_view name, OptionField field, std::uint64_t value,
                           std::uint64_t load_default, int position) {
  return {name, field, value, {}, load_default, {}, position};
}
// The same for string options.
constexpr OptionDef TextOption(std::string_view name, std::string COptionManager::*field,
                         std::string_view value, int position) {
  return {name, field, 0, value, 0, value, position};
}
constexpr OptionDef TextOption(std::string_view name, std::string COptionManager::*field,
                         std::string_view value, std::string_view load_default, int position) {
  return {name, field, 0, value, 0, load_default, position};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const std::array<OptionDef, kOptionCount>& OptionDef::All() {
  using M = COptionManager;
  // Registry order. Columns: name, field, construction value, [Load default,] stream position.
  static constexpr std::array<OptionDef, kOptionCount> kTable = {{
      NumberOption("HBLoopback", &M::HBLoopback, 0, 1),
      NumberOption("HBTrace", &M::HBTrace, 0, 2),
      NumberOption("HBInternalRate", &M::HBInternalRate, 2, 3),
      NumberOption("HBExternalRate", &M::HBExternalRate, 3, 4),
      NumberOption("HBTTL", &M::HBTTL, 10, 5),
      NumberOption("UNetPort", &M::UNetPort, 1100, 6),
      NumberOption("NetPort", &M::NetPort, 1100, 7),
      NumberOption("MaxConnections", &M::MaxConnections, 5, 8),
      NumberOption("DefaultProtocol", &M::DefaultProtocol, 1, 9),
      TextOption("DefaultAddress", &M::DefaultAddress, "", 0),
      NumberOption("AdapterFlags", &M::AdapterFlags, 4, 10),
      NumberOption("LoadSourceTarget", &M::LoadSourceTarget, 0, 3, 11),
      NumberOption("MirrorChunkSize", &M::MirrorChunkSize, 32768, 12),
      NumberOption("HPQueueRatio", &M::HPQueueRatio, 5, 13),
      NumberOption("DropThreshold", &M::DropThreshold, 90, 14),
      NumberOption("TGNoActivity", &M::TGNoActivity, 2, 15),
      NumberOption("TGRetryLocked", &M::TGRetryLocked, 3, 16),
      NumberOption("TGThreadCount", &M::TGThreadCount, 1, 4, 17),
      NumberOption("TGOpenFileCountHigh", &M::TGOpenFileCountHigh, 4000, 19),
      NumberOption("TGOpenFileCountLow", &M::TGOpenFileCountLow, 2000, 20),
      NumberOption("TGExecutionRetryLimit", &M::TGExecutionRetryLimit, 0, 65),
      NumberOption("AutoRetransmit", &M::AutoRetransmit, 1, 38),
      NumberOption("AutoReconnect", &M::AutoReconnect, 1, 18),
      NumberOption("AutoRemirror", &M::AutoRemirror, 1, 39),
      TextOption("DataPath", &M::DataPath, ".", 21),
      TextOption("RepSetDBName", &M::RepSetDBName, "Kestrix.db", 22),
      TextOption("ConnectionFile", &M::ConnectionFile, "connect.sts", 23),
      TextOption("ScheduleFile", &M::ScheduleFile, "schedule.sts", 24),
      TextOption("LogFile", &M::LogFile, "KXLog", "", 25),
      TextOption("LogDir", &M::LogDir, ".", 26),
      TextOption("AttributesDBName", &M::AttributesDBName, "Attrib", 27),
      NumberOption("MirrorOverwrite", &M::MirrorOverwrite, 1, 28),
      NumberOption("RestoreOverwrite", &M::RestoreOverwrite, 2, 29),
      NumberOption("MirrorPrompting", &M::MirrorPrompting, 0, 30),
      NumberOption("RestorePrompting", &M::RestorePrompting, 0, 31),
      NumberOption("MaxOpenPortableFile", &M::MaxOpenPortableFile, 20, 32),
      NumberOption("CaseSensitiveRepSetQueries", &M::CaseSensitiveRepSetQueries, 0, 34),
      NumberOption("ClientLog", &M::ClientLog, 0, 35),
      TextOption("ClientLogName", &M::ClientLogName, "KXText.log", 36),
      TextOption("BackupDir", &M::BackupDir, ".", 37),
      NumberOption("FileQueueSize", &M::FileQueueSize, 16, 40),
      NumberOption("MirrorQueueLimit", &M::MirrorQueueLimit, 1000, 33),
      NumberOption("SourcePendingAcks", &M::SourcePendingAcks, 2000, 41),
      TextOption("VerifyLogName", &M::VerifyLogName, "KXVerify.log", 42),
      NumberOption("VerifyLogAppend", &M::VerifyLogAppend, 1, 43),
      NumberOption("VerifyLogLimit", &M::VerifyLogLimit, 1048576, 44),
      TextOption("StatsFileName", &M::StatsFileName, "statistic.sts", 45),
      NumberOption("StatsMaxFileSize", &M::StatsMaxFileSize, 10485760, 46),
      NumberOption("StatsWriteInterval", &M::StatsWriteInterval, 5, 47),
      NumberOption("StatsLoggingOn", &M::StatsLoggingOn, 0, 48),
      TextOption("PagefilePath", &M::PagefilePath, "kxpagefile.sys", 49),
      NumberOption("PagefileSize", &M::PagefileSize, 32768, 50),
      NumberOption("SystemMemoryLimit", &M::SystemMemoryLimit, 65536, 51),
      NumberOption("EnableDebugMessages", &M::EnableDebugMessages, 0, 52),
      NumberOption("ExtensionNumber", &M::ExtensionNumber, 0, 53),
      NumberOption("MaxLogFileSize", &M::MaxLogFileSize, 1048576, 54),
      NumberOption("MaxNumberofLogFiles", &M::MaxNumberofLogFiles, 5, 55),
      NumberOption("Cleaner", &M::Cleaner, 0, 56),
      NumberOption("NetworkTimeout", &M::NetworkTimeout, 20, 57),
      NumberOption("NetworkRetry", &M::NetworkRetry, 10, 58),
      NumberOption("AutoRemirrorRetry", &M::AutoRemirrorRetry, 30, 59),
      NumberOption("NetworkStatusInterval", &M::NetworkStatusInterval, 60, 60),
      NumberOption("ScheduleInterval", &M::ScheduleInterval, 1, 61),
      NumberOption("StatsShmSize", &M::StatsShmSize, 2048, 62),
      NumberOption("StatsMaxObjects", &M::StatsMaxObjects, 50, 63),
      NumberOption("MaxChecksumBlocks", &M::MaxChecksumBlocks, 32, 64),
  }};
  return kTable;
}

const std::array<const OptionDef*, kStreamedOptionCount>& OptionDef::StreamOrder() {
  static const std::array<const OptionDef*, kStreamedOptionCount> order = [] {
    std::array<const OptionDef*, kStreamedOptionCount> streamed{};
    for (const OptionDef& def : All()) {
      if (def.stream_position > 0) streamed[def.stream_position - 1] = &def;
    }
    return streamed;
  }();
  return order;
}

const OptionDef* OptionDef::Find(std::string_view name) {
  for (const OptionDef& def : All()) {
    if (EqualsIgnoringCase(def.name, name)) return &def;
  }
  return nullptr;
}

OptionWidth OptionDef::Width() const {
  switch (field.index()) {
    case 0:
    case 4:
      return OptionWidth::kU16;
    case 1:
      return OptionWidth::kU32;
    case 2:
      return OptionWidth::kU64;
    default:
      return OptionWidth::kString;
  }
}

std::string_view OptionDef::WidthName() const {
  switch (Width()) {
    case OptionWidth::kU16:
      return "u16";
    case OptionWidth::kU32:
      return "u32";
    case OptionWidth::kU64:
      return "u64";
    case OptionWidth::kString:
      break;
  }
  return "string";
}

std::uint64_t OptionDef::Number(const COptionManager& manager) const {
  std::uint64_t result = 0;
  Visit(manager, [&](const auto& value) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(value)>>) result = value;
  });
  return result;
}

void OptionDef::SetNumber(COptionManager& manager, std::uint64_t number) const {
  Visit(manager, [&](auto& value) {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_integral_v<T>) value = static_cast<T>(number);
  });
}

std::string OptionDef::Text(const COptionManager& manager) const {
  std::string result;
  Visit(manager, [&](const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) result = value;
  });
  return result;
}

void OptionDef::SetText(COptionManager& manager, const std::string& text) const {
  Visit(manager, [&](auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) value = text;
  });
}

void OptionDef::StoreConstruction(COptionManager& manager) const {
  if (IsString()) {
    SetText(manager, std::string(construction_text));
  } else {
    SetNumber(manager, construction_number);
  }
}

void OptionDef::StoreLoadDefault(COptionManager& manager) const {
  if (IsString()) {
    SetText(manager, std::string(load_default_text));
  } else {
    SetNumber(manager, load_default_number);
  }
}
