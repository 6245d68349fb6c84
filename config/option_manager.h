// COptionManager: the product's option set, one instance per process.
//
// Make() and Get() return the instance, creating it on first use (concurrent first calls
// still make only one); the constructor stores the construction values and
// then calls Load(), so the first caller already sees the registry's values. Destroy() deletes
// it without saving. Options are reached by name, without regard to ASCII case: the accessors
// return 0 when the name is an option of the accessor's kind and -1 (nothing changed)
// otherwise; integers are cut to the option's width. The accessors work on memory only;
// Save() writes the whole set to the registry. The set streams through an object stream in a
// fixed order of 65 positions (DefaultAddress is not streamed).
//
// EnableDebugMessages is process-wide and outlives the instance: every module tests it before
// building a debug message. It is 0 at program start and changes only through Load,
// SetIntegerValue("EnableDebugMessages", ...) or reading a streamed set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "debug/debug_message.h"
#include "platform/registry/registry.h"
#include "stream/streamable_object.h"

struct OptionDef;

// Where the option set lives: one value per option directly under OPT_KEY\OPT_PATH.
extern const HKEY OPT_KEY;
extern const std::string OPT_PATH;

class COptionManager : public CStreamableObject {
 public:
  static COptionManager* Make();
  static COptionManager* Get();
  static void Destroy();

  ~COptionManager() override;

  COptionManager(const COptionManager&) = delete;
  COptionManager& operator=(const COptionManager&) = delete;

  // Registry persistence under HKEY_LOCAL_MACHINE\OPT_PATH.
  void Load();
  void Save();

  int SetIntegerValue(const std::string& name, std::uint64_t value);
  int GetIntegerValue(const std::string& name, std::uint64_t& value);
  int SetStringValue(const std::string& name, const std::string& value);
  int GetStringValue(const std::string& name, std::string& value);

  std::uint32_t GetStatsShmSize() const { return StatsShmSize; }
  std::uint16_t GetStatsMaxObjects() const { return StatsMaxObjects; }

  // The stream form: the 65 streamed options in their fixed order (not DefaultAddress).
  void QORRead(CObjectStream* stream) override;
  void QORWrite(CObjectStream* stream) const override;

  // Non-zero switches the library's debug messages on. The variable itself is kept with the
  // debug-message writer, below this folder.
  static constexpr std::uint16_t& EnableDebugMessages = DebugMessageSwitch;

 private:
  friend struct OptionDef;

  COptionManager();

  static std::atomic<COptionManager*> m_interface;

  // One field per option, in declaration order; the names are the registry value names.
  std::uint16_t HBLoopback;
  std::uint16_t HBTrace;
  std::uint16_t HBInternalRate;
  std::uint16_t HBExternalRate;
  std::uint16_t HBTTL;
  std::uint16_t UNetPort;
  std::uint16_t NetPort;
  std::uint16_t MaxConnections;
  std::uint16_t DefaultProtocol;
  std::string DefaultAddress;
  std::uint16_t AdapterFlags;
  std::uint16_t LoadSourceTarget;
  std::uint16_t HPQueueRatio;
  std::uint32_t MirrorChunkSize;
  std::uint32_t SystemMemoryLimit;
  std::uint32_t PagefileSize;
  std::string PagefilePath;
  std::uint16_t DropThreshold;
  std::uint16_t TGNoActivity;
  std::uint16_t TGRetryLocked;
  std::uint16_t TGThreadCount;
  std::uint16_t TGOpenFileCountHigh;
  std::uint16_t TGOpenFileCountLow;
  std::uint32_t TGExecutionRetryLimit;
  std::string AttributesDBName;
  std::uint16_t AutoReconnect;
  std::uint16_t AutoRetransmit;
  std::uint16_t AutoRemirror;
  std::uint32_t NetworkTimeout;
  std::uint32_t NetworkRetry;
  std::uint32_t AutoRemirrorRetry;
  std::uint32_t NetworkStatusInterval;
  std::uint16_t FileQueueSize;
  std::uint16_t MirrorQueueLimit;
  std::uint16_t ClientLog;
  std::string ClientLogName;
  std::string DataPath;
  std::string RepSetDBName;
  std::string ConnectionFile;
  std::string ScheduleFile;
  std::string LogFile;
  std::string LogDir;
  std::uint16_t MirrorOverwrite;
  std::uint16_t RestoreOverwrite;
  std::uint16_t MirrorPrompting;
  std::uint16_t RestorePrompting;
  std::uint16_t MaxOpenPortableFile;
  std::uint16_t CaseSensitiveRepSetQueries;
  std::string BackupDir;
  std::uint16_t SourcePendingAcks;
  std::string VerifyLogName;
  std::uint16_t VerifyLogAppend;
  std::uint32_t VerifyLogLimit;
  std::string StatsFileName;
  std::uint64_t StatsMaxFileSize;
  std::uint16_t StatsWriteInterval;
  std::uint16_t StatsLoggingOn;
  std::uint32_t MaxLogFileSize;
  std::uint16_t ExtensionNumber;
  std::uint16_t MaxNumberofLogFiles;
  std::uint16_t Cleaner;
  std::uint16_t ScheduleInterval;
  std::uint32_t StatsShmSize;
  std::uint16_t StatsMaxObjects;
  std::uint32_t MaxChecksumBlocks;
};
