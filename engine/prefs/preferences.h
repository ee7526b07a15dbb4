// CPreferences is the engine's settings record: the 27 values of
// preference_table.h under one registry key of HKEY_CURRENT_USER, with
// built-in defaults, a load that brings older records up to "Prefs Version"
// 5, and a save. Its base CURLRuleList holds the per-URL rules that "Dont
// Cache" stores as one string; its base CRegistrySettings holds the key
// path. The user interface's CAppPreferences derives from it, adds its own
// values and publishes the one object in gPreferences.
//
// Threads and locks:
//   - The user interface changes the record (Load, ResetFromKey, SetDefaults,
//     its pages' apply, Save) only while it holds the store lock.
//   - Engine store threads read the fields while they hold the store lock.
//     The numbers are atomics all the same, so a thread that runs without it
//     (the listener) reads them without a data race; read them by conversion
//     or .load() (pass .load() to a varargs formatter).
//   - "Listener Address" and "AOL Proxy Address" are read by the listener,
//     which runs without the store lock; they are CSharedTexts and are only
//     ever copied out under their own small lock.
//   - The rule list has its own lock (url_rule_list.h).
//
// Registry failures are silent: a value that cannot be read keeps the
// field's present value, one that cannot be written is skipped.
#ifndef VT_ENGINE_PREFS_PREFERENCES_H_
#define VT_ENGINE_PREFS_PREFERENCES_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/prefs/preference_table.h"
#include "engine/prefs/shared_text.h"
#include "engine/prefs/url_rule_list.h"
#include "foundation/registry_settings.h"
#include "foundation/stream_string.h"

using PrefFlag = std::atomic<uint32_t>;
using PrefULong = std::atomic<uint32_t>;
using PrefUShort = std::atomic<uint16_t>;
using PrefText = CStreamString;
using PrefShared = CSharedText;

class CPreferences : public CURLRuleList, public CRegistrySettings {
 public:
  // The user interface's key, and the one "Default Settings" loads from.
  static constexpr char kKeyPath[] = "Software\\Brimwater\\Vorn Tallick\\Preferences";
  static constexpr char kDefaultsKeyPath[] = "Software\\Brimwater\\Vorn Tallick\\Defaults";

  // The record over `key_path` (below HKEY_CURRENT_USER), every value at its
  // default and no rules. Touches no registry value.
  explicit CPreferences(const char* key_path);
  ~CPreferences() override;

  // Every value of the table to its default; the rule list stays.
  virtual void SetDefaults();
  // Loads the values of the key at `key_path` over the defaults (SetDefaults,
  // then Load from that key), then goes back to the record's own key, which
  // the next Save writes to.
  virtual void ResetFromKey(const char* key_path);
  // Writes "Dont Cache" from the rule list, "Prefs Version" 5, then the other
  // values in table order, as one batch. Answers the batch's end count.
  virtual int Save();
  // Reads the values in table order; a missing one keeps its field. Then the
  // version fixes (version 0: 2 refresh and 8 responder threads; below 4:
  // "AOL Proxy Address" back to its default; below 5: no rules), version 5,
  // and the rule list rebuilt from "Dont Cache". Answers the batch's end count.
  virtual int Load();

  // The settings store: the record's own key, or during ResetFromKey the
  // key being loaded. Derived records read and write their own values
  // through it.
  CRegistrySettings& Settings() { return *this; }
  // The key path in use (the record's own one outside ResetFromKey).
  const CStreamString& KeyPath() const { return Path(); }

  // The fields, one per row of the table, in table order.
#define VT_PREFERENCE_FIELD(id, field, type, name, value, old) Pref##type field;
  VT_PREFERENCES(VT_PREFERENCE_FIELD)
#undef VT_PREFERENCE_FIELD

 private:
  void SetTableDefaults();
};

// The one preferences object, created, loaded and finally saved and deleted
// by the user interface; set before the engine starts and cleared after it
// has stopped.
extern CPreferences* gPreferences;

#endif  // VT_ENGINE_PREFS_PREFERENCES_H_
