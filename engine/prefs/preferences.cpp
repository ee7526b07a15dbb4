/*
 * Expands the preference table three times, into default assignments, registry reads and registry
 * writes, so a row of the table takes part in each. The overloads of LoadValue and SaveValue pick
 * the registry call from the field's C++ type. A load reads the fields, applies the version fixes
 * and then rebuilds the rules from m_dontCache; a save goes the other way and formats the rules
 * into m_dontCache before the table is written.
 */
#include "engine/prefs/preferences.h"

#include <utility>

CPreferences* gPreferences = nullptr;

namespace {

// One reader and one writer per kind of field; a value that cannot be read
// leaves the field alone.
void LoadValue(CRegistrySettings& settings, const char* name, std::atomic<uint32_t>& field) {
  uint32_t value = field.load(std::memory_order_relaxed);
  if (settings.GetULong(name, &value)) field.store(value, std::memory_order_relaxed);
}
void LoadValue(CRegistrySettings& settings, const char* name, std::atomic<uint16_t>& field) {
  uint16_t value = field.load(std::memory_order_relaxed);
  if (settings.GetUShort(name, &value)) field.store(value, std::memory_order_relaxed);
}
void LoadValue(CRegistrySettings& settings, const char* name, CStreamString& field) {
  settings.GetString(name, &field);
}
void LoadValue(CRegistrySettings& settings, const char* name, CSharedText& field) {
  // Reading into a local keeps the registry call outside the text's own lock and leaves the field
  // untouched when the read fails.
  CStreamString value;
  if (settings.GetString(name, &value)) field.Set(value);
}

void SaveValue(CRegistrySettings& settings, const char* name, const std::atomic<uint32_t>& field) {
  settings.SetULong(name, field.load(std::memory_order_relaxed));
}
void SaveValue(CRegistrySettings& settings, const char* name, const std::atomic<uint16_t>& field) {
  settings.SetUShort(name, field.load(std::memory_order_relaxed));
}
void SaveValue(CRegistrySettings& settings, const char* name, const CStreamString& field) {
  settings.SetString(name, field);
}
void SaveValue(CRegistrySettings& settings, const char* name, const CSharedText& field) {
  settings.SetString(name, field.Get());
}

}  // namespace

CPreferences::CPreferences(const char* key_path) : CRegistrySettings(key_path) {
  // Calls the non-virtual helper because a virtual call from a constructor would not reach a
  // derived record's SetDefaults.
  SetTableDefaults();
}

CPreferences::~CPreferences() = default;

void CPreferences::SetTableDefaults() {
#define VT_PREFERENCE_DEFAULT(id, field, type, name, value, old) field = value;
  VT_PREFERENCES(VT_PREFERENCE_DEFAULT)
#undef VT_PREFERENCE_DEFAULT
}

void CPreferences::SetDefaults() { SetTableDefaults(); }

void CPreferences::ResetFromKey(const char* key_path) {
  // Back to the own key however the load ends.
  struct Restore {
    CPreferences* self;
    // A copy of the path, taken before SetPath below changes it; the destructor puts it back even
    // if Load throws.
    CStreamString own_path;
    ~Restore() { self->SetPath(own_path.View()); }
  } restore{this, Path()};
  SetDefaults();
  SetPath(key_path);
  Load();
}

int CPreferences::Load() {
  CRegistrySettings& settings = *this;
  settings.BeginUpdate(this);
#define VT_PREFERENCE_LOAD(id, field, type, name, value, old) LoadValue(settings, name, field);
  VT_PREFERENCES(VT_PREFERENCE_LOAD)
#undef VT_PREFERENCE_LOAD

  const uint32_t version = m_prefsVersion;
  // A key without "Prefs Version" leaves the 5 set by the defaults, so it gets no fixes; only a
  // stored number below 5 does. A stored 3 keeps its thread counts but loses its proxy address and
  // rules.
  if (version == 0) {
    m_maxRefreshThreads = 2;
    m_maxResponderThreads = 8;
  }
  if (version < 4) m_aolProxyAddress = GetPreferenceInfo(PreferenceId::kAOLProxyAddress).default_text;
  if (version < 5) m_dontCache = "";
  m_prefsVersion = kPrefsVersion;

  // Parse appends, so the old rules must go first, and both steps must follow the fix that may
  // have emptied m_dontCache.
  RemoveAll();
  Parse(m_dontCache.c_str());
  return settings.EndUpdate();
}

int CPreferences::Save() {
  CRegistrySettings& settings = *this;
  settings.BeginUpdate(this);
  Format(&m_dontCache);
  m_prefsVersion = kPrefsVersion;
#define VT_PREFERENCE_SAVE(id, field, type, name, value, old) SaveValue(settings, name, field);
  VT_PREFERENCES(VT_PREFERENCE_SAVE)
#undef VT_PREFERENCE_SAVE
  return settings.EndUpdate();
}
