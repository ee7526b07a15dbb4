// The record's own values ride on the engine's batch: Load and Save open one
// registry batch around the engine's part and the twelve values, so a save
// is one fsync. The migration of older values runs inside Load, after the
// engine's values (whose current names it may overwrite) and before the
// record's own ones.
//
// While ResetFromKey points the record at another key (the defaults), the
// migration converts what it finds there into the fields but deletes
// nothing, and Load saves nothing: that key is only ever read. The
// converted values reach the own key with its next Save.
#include "app/app_preferences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum class MigrateKind { kDeleteOnly, kBinaryCopy, kBinaryIndex, kText, kProxy };

// The older values, in the order they are converted. Index rows name the
// seconds of each choice of the older list; the last entry is for any other
// index.
struct MigrateRow {
  const char* name;
  MigrateKind kind;
  PrefULong CAppPreferences::*number;
  const uint32_t* choices;
  int choice_count;
};

constexpr uint32_t kDnsChoices[] = {120, 1800, 3600, 7200, 14400, 28800, 86400};
constexpr uint32_t kMinLifeChoices[] = {0, 120, 300, 1200, 3600, 28800, 86400, 604800};

constexpr MigrateRow kMigrateRows[] = {
    {"CacheWarning", MigrateKind::kBinaryCopy, &CAppPreferences::m_warnCachedPages, nullptr, 0},
    {"CreateTraceFile", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"MaxAutoRefresh", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"MaxDiskSpace", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"MaxLinksPrefetched", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"MaxResponderThreads", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"MaxThreads", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"MiravaultMemoryCache", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"PrefetchingOn", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"ProxyOn", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"ProxyUserAgent", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"AolProxyAddress", MigrateKind::kDeleteOnly, nullptr, nullptr, 0},
    {"DNSCacheLife", MigrateKind::kBinaryIndex, &CAppPreferences::m_dnsCacheLife, kDnsChoices,
     static_cast<int>(std::size(kDnsChoices))},
    {"ListenerLocation", MigrateKind::kText, nullptr, nullptr, 0},
    {"MaxImageSize", MigrateKind::kBinaryCopy, &CAppPreferences::m_maxImageSize, nullptr, 0},
    {"MinCacheLife", MigrateKind::kBinaryIndex, &CAppPreferences::m_minimumCacheLife,
     kMinLifeChoices, static_cast<int>(std::size(kMinLifeChoices))},
    {"UpdateFrequent", MigrateKind::kBinaryCopy, &CAppPreferences::m_ravelquist, nullptr, 0},
    {"ProxyAddress", MigrateKind::kProxy, nullptr, nullptr, 0},
};
static_assert(std::size(kMigrateRows) == 18);

// A REG_BINARY value of at most 4 bytes as a little-endian number (missing
// bytes 0); false for a missing value, another type or a longer block.
bool ReadBinaryNumber(const CRegistrySettings& settings, const char* name, uint32_t* out) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  if (!settings.GetBinary(name, bytes, 4)) return false;
  *out = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

void LoadField(const CRegistrySettings& settings, const char* name, AppPrefNumber* field) {
  settings.GetInt(name, field);
}
void LoadField(const CRegistrySettings& settings, const char* name, AppPrefText* field) {
  settings.GetString(name, field);
}
void SaveField(CRegistrySettings& settings, const char* name, AppPrefNumber field) {
  settings.SetInt(name, field);
}
void SaveField(CRegistrySettings& settings, const char* name, const AppPrefText& field) {
  settings.SetString(name, field);
}

}  // namespace

CAppPreferences::CAppPreferences(const char* key_path)
    : CPreferences(key_path), m_ownPath(key_path) {}

CAppPreferences::~CAppPreferences() = default;

void CAppPreferences::ResetFromKey(const char* key_path) {
  m_newsCheckInterval = 86400;
  m_newsAutoUpdate = 1;
  CPreferences::ResetFromKey(key_path);
}

int CAppPreferences::Save() {
  CRegistrySettings& settings = Settings();
  settings.BeginUpdate(this);
  CPreferences::Save();
#define VT_APP_PREFERENCE_SAVE(field, type, name, value) SaveField(settings, name, field);
  VT_APP_PREFERENCES(VT_APP_PREFERENCE_SAVE)
#undef VT_APP_PREFERENCE_SAVE
  return settings.EndUpdate();
}

int CAppPreferences::Load() {
  CRegistrySettings& settings = Settings();
  settings.BeginUpdate(this);
  CPreferences::Load();
  const bool changed = MigrateOldValues();
#define VT_APP_PREFERENCE_LOAD(field, type, name, value) LoadField(settings, name, &field);
  VT_APP_PREFERENCES(VT_APP_PREFERENCE_LOAD)
#undef VT_APP_PREFERENCE_LOAD
  int result = settings.EndUpdate();
  if (changed && !LoadingOtherKey()) result = Save();
  return result;
}

bool CAppPreferences::LoadingOtherKey() const {
  return KeyPath().View() != m_ownPath.View();
}

bool CAppPreferences::MigrateOldValues() {
  CRegistrySettings& settings = Settings();
  const bool may_delete = !LoadingOtherKey();
  const auto remove = [&settings, may_delete](const char* name) {
    if (may_delete) settings.DeleteValue(name);
  };
  bool changed = false;
  for (const MigrateRow& row : kMigrateRows) {
    switch (row.kind) {
      case MigrateKind::kDeleteOnly:
        remove(row.name);
        break;
      case MigrateKind::kBinaryCopy:
      case MigrateKind::kBinaryIndex: {
        uint32_t number;
        if (!ReadBinaryNumber(settings, row.name, &number)) break;
        if (row.kind == MigrateKind::kBinaryIndex) {
          const uint32_t last = static_cast<uint32_t>(row.choice_count - 1);
          number = row.choices[number < last ? number : last];
        }
        (this->*row.number).store(number, std::memory_order_relaxed);
        remove(row.name);
        changed = true;
        break;
      }
      case MigrateKind::kText: {
        CStreamString text;
        if (!settings.GetString(row.name, &text)) break;
        m_listenerAddress.Set(text);
        remove(row.name);
        changed = true;
        break;
      }
      case MigrateKind::kProxy: {
        CStreamString address;
        if (!settings.GetString(row.name, &address)) break;
        CStreamString port_text;
        const int port =
            settings.GetString("ProxyPort", &port_text) ? std::atoi(port_text.c_str()) : 0;
        char port_part[16];
        std::snprintf(port_part, sizeof(port_part), ":%d", port);
        CStreamString proxy(address);
        proxy += port_part;
        m_networkProxy = proxy;
        // The setup tool writes a non-empty address only together with "Use
        // Network Proxy" 1; a save from memory between its write and this
        // load may have put the 0 back, so the address brings the 1 along.
        if (!address.View().empty()) m_useNetworkProxy = 1;
        remove(row.name);
        remove("ProxyPort");
        changed = true;
        break;
      }
    }
  }
  return changed;
}
