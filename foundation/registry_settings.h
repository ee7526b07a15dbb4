// CRegistrySettings is the preferences' store: one key path below
// HKEY_CURRENT_USER and typed accessors that each open the key (creating it
// when missing, so that reading makes the key), move one value and close it.
// A read that fails answers false and leaves the caller's variable as it was,
// so the caller's default stands. Nothing throws.
//
// BeginUpdate/EndUpdate bracket a save of many values: the outermost pair
// remembers who began it (the preferences save once for it), and while one
// is open the registry writes skip their fsync, which the outermost end
// makes once for all.
//
// The accessors use a key object each and may run on any thread; the update
// count belongs to the thread that owns the preferences.
#ifndef VT_FOUNDATION_REGISTRY_SETTINGS_H_
#define VT_FOUNDATION_REGISTRY_SETTINGS_H_

#include <cstdint>
#include <string_view>

#include "foundation/stream_string.h"

class CRegistrySettings {
 public:
  // `path` below HKEY_CURRENT_USER, e.g. "Software\Brimwater\Vorn Tallick\Preferences".
  explicit CRegistrySettings(const char* path);
  ~CRegistrySettings();
  CRegistrySettings(const CRegistrySettings&) = delete;
  CRegistrySettings& operator=(const CRegistrySettings&) = delete;

  // Count + 1; `owner` is remembered when no owner is set.
  void BeginUpdate(const void* owner);
  // Count - 1; at 0 the owner is forgotten. Answers the new count.
  int EndUpdate();
  const void* FirstOwner() const { return m_firstOwner; }
  int UpdateCount() const { return m_updateCount; }
  const CStreamString& Path() const { return m_path; }
  // Points the accessors at another key path below HKEY_CURRENT_USER; the
  // update count and owner stay (a record loads a key of defaults this way).
  void SetPath(std::string_view path) { m_path = CStreamString(path); }

  // The 4-byte number (Short and UShort: its low 16 bits).
  bool GetInt(std::string_view name, int32_t* out) const;
  bool GetLong(std::string_view name, int32_t* out) const;
  bool GetULong(std::string_view name, uint32_t* out) const;
  bool GetShort(std::string_view name, int16_t* out) const;
  bool GetUShort(std::string_view name, uint16_t* out) const;
  bool GetString(std::string_view name, CStreamString* out) const;
  // A REG_BINARY block of at most `size` bytes. REQUIRES: buffer holds size bytes.
  bool GetBinary(std::string_view name, void* buffer, int size) const;

  // REG_DWORD (Short sign-extended, UShort zero-extended) and REG_SZ.
  bool SetInt(std::string_view name, int32_t value);
  bool SetLong(std::string_view name, int32_t value);
  bool SetULong(std::string_view name, uint32_t value);
  bool SetShort(std::string_view name, int16_t value);
  bool SetUShort(std::string_view name, uint16_t value);
  bool SetString(std::string_view name, const CStreamString& value);

  bool DeleteValue(std::string_view name);

 private:
  bool GetNumber(std::string_view name, uint32_t* out) const;
  bool SetNumber(std::string_view name, uint32_t value);

  const void* m_firstOwner = nullptr;
  int m_updateCount = 0;
  // Update levels that deferred the registry's fsync (and must end it).
  int m_deferredLevels = 0;
  CStreamString m_path;
};

#endif  // VT_FOUNDATION_REGISTRY_SETTINGS_H_
