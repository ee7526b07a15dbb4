// CAppPreferences is the program's settings record: the engine's record
// (CPreferences, which it publishes as gPreferences) plus the user
// interface's own values of app_preference_table below, under the same key.
// Its Load also converts the values that older versions of the program
// stored under other names (MigrateOldValues), deletes them, and saves the
// record once more when it converted anything. A non-empty older proxy
// address also turns "Use Network Proxy" on: the setup tool writes the two
// together, and a save from memory may have undone its 1.
//
// No widgets: the record is the same with and without a display.
// Threads and locks: as CPreferences; the user interface changes the record
// only while it holds the store lock.
#ifndef VT_APP_APP_PREFERENCES_H_
#define VT_APP_APP_PREFERENCES_H_

#include <cstdint>

#include "engine/prefs/preferences.h"
#include "foundation/stream_string.h"

// X(field, type, registry name, default), in the order of Load and Save.
// Types: Number (int32_t, REG_DWORD) and Text (CStreamString, REG_SZ).
#define VT_APP_PREFERENCES(X)                                         \
  X(m_activePage, Number, "ActivePage", 0)                            \
  X(m_xPos, Number, "XPos", 200)                                      \
  X(m_yPos, Number, "YPos", 100)                                      \
  X(m_show, Number, "Show", 0)                                        \
  X(m_dateWidth, Number, "DateWidth", 125)                            \
  X(m_titleWidth, Number, "TitleWidth", 140)                          \
  X(m_urlWidth, Number, "URLWidth", 180)                              \
  X(m_cachePagesList, Text, "CachePagesList", "")                     \
  X(m_newsAutoUpdate, Number, "NewsAutoUpdate", 1)                    \
  X(m_deleteIECacheOnStartup, Number, "Delete IE Cache On Startup", 0) \
  X(m_nextNewsCheckTime, Number, "NextNewsCheckTime", 0)              \
  X(m_newsCheckInterval, Number, "NewsCheckInterval", 86400)

using AppPrefNumber = int32_t;
using AppPrefText = CStreamString;

class CAppPreferences : public CPreferences {
 public:
  explicit CAppPreferences(const char* key_path = kKeyPath);
  ~CAppPreferences() override;

  void ResetFromKey(const char* key_path) override;
  int Save() override;
  int Load() override;

#define VT_APP_PREFERENCE_FIELD(field, type, name, value) AppPref##type field = value;
  VT_APP_PREFERENCES(VT_APP_PREFERENCE_FIELD)
#undef VT_APP_PREFERENCE_FIELD

 private:
  // Converts the values older versions stored into the current ones;
  // answers whether it converted anything.
  bool MigrateOldValues();
  // True while ResetFromKey has the record pointed at another key.
  bool LoadingOtherKey() const;

  // The key that Save writes (ResetFromKey points the store elsewhere for
  // the length of one load).
  const CStreamString m_ownPath;
};

#endif  // VT_APP_APP_PREFERENCES_H_
