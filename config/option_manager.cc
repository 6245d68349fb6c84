#include "config/option_manager.h"

#include <mutex>

#include "config/option_table.h"
#include "config/registry_access.h"
#include "stream/object_stream.h"

const HKEY OPT_KEY = HKEY_LOCAL_MACHINE;
const std::string OPT_PATH = "SOFTWARE\\QOR Software\\Kestrix\\CurrentVersion";

std::atomic<COptionManager*> COptionManager::m_interface{nullptr};

namespace {

// The first-start marker: the value Load tests to tell a saved set from a new key. Save
// writes MaxChecksumBlocks last, so a set whose first Save was cut short counts as unsaved
// and is written again in full.
constexpr std::string_view kFirstStartMarker = "MaxChecksumBlocks";

// Serialises creation and destruction of the instance.
std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

COptionManager* COptionManager::Make() {
  COptionManager* instance = m_interface.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> lock(InstanceMutex());
  instance = m_interface.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new COptionManager();
    m_interface.store(instance, std::memory_order_release);
  }
  return instance;
}

COptionManager* COptionManager::Get() { return Make(); }

void COptionManager::Destroy() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  delete m_interface.exchange(nullptr, std::memory_order_acq_rel);
}

COptionManager::COptionManager() {
  for (const OptionDef& def : OptionDef::All()) {
    if (!def.IsStatic()) def.StoreConstruction(*this);
  }
  Load();
}

COptionManager::~COptionManager() = default;

void COptionManager::Load() {
  std::uint32_t marker = 0;
  if (!CRegistry::GetKeyValue(OPT_KEY, OPT_PATH, std::string(kFirstStartMarker), marker)) {
    CRegistry::CreateKey(OPT_KEY, OPT_PATH);
    Save();
    return;
  }
  for (const OptionDef& def : OptionDef::All()) {
    bool read = false;
    def.Visit(*this, [&](auto& field) {
      read = CRegistry::GetKeyValue(OPT_KEY, OPT_PATH, std::string(def.name), field);
    });
    // The static's reader has already set it to 0; it has no default of its own.
    if (!read && !def.IsStatic()) def.StoreLoadDefault(*this);
  }
}

void COptionManager::Save() {
  for (const OptionDef& def : OptionDef::All()) {
    def.Visit(static_cast<const COptionManager&>(*this), [&](const auto& field) {
      CRegistry::SetKeyValue(OPT_KEY, OPT_PATH, std::string(def.name), field);
    });
  }
}

int COptionManager::SetIntegerValue(const std::string& name, std::uint64_t value) {
  const OptionDef* def = OptionDef::Find(name);
  if (def == nullptr || def->IsString()) return -1;
  def->SetNumber(*this, value);
  return 0;
}

int COptionManager::GetIntegerValue(const std::string& name, std::uint64_t& value) {
  const OptionDef* def = OptionDef::Find(name);
  if (def == nullptr || def->IsString()) return -1;
  value = def->Number(*this);
  return 0;
}

int COptionManager::SetStringValue(const std::string& name, const std::string& value) {
  const OptionDef* def = OptionDef::Find(name);
  if (def == nullptr || !def->IsString()) return -1;
  def->SetText(*this, value);
  return 0;
}

int COptionManager::GetStringValue(const std::string& name, std::string& value) {
  const OptionDef* def = OptionDef::Find(name);
  if (def == nullptr || !def->IsString()) return -1;
  value = def->Text(*this);
  return 0;
}

void COptionManager::QORWrite(CObjectStream* stream) const {
  CStreamableObject::QORWrite(stream);
  for (const OptionDef* def : OptionDef::StreamOrder()) {
    def->Visit(*this, [&](const auto& field) { *stream << field; });
  }
}

void COptionManager::QORRead(CObjectStream* stream) {
  CStreamableObject::QORRead(stream);
  for (const OptionDef* def : OptionDef::StreamOrder()) {
    def->Visit(*this, [&](auto& field) { *stream >> field; });
  }
}
