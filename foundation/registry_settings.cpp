/*
 * Reads and writes single preference values, each through a CRegistryKey that lives for one call,
 * so no key stays open between calls. The number accessors narrow to GetNumber and SetNumber,
 * which move 32 bits, and convert to the caller's type around them. BeginUpdate and EndUpdate keep
 * two counts: m_updateCount follows the calls as made, while m_deferredLevels counts the registry
 * deferrals still to be ended.
 */
#include "foundation/registry_settings.h"

#include "foundation/registry_key.h"
#include "platform/registry.h"

CRegistrySettings::CRegistrySettings(const char* path) : m_path(path) {}

CRegistrySettings::~CRegistrySettings() {
  // Ends the deferrals that open updates left behind, one call per level, since the deferral
  // belongs to the registry and would outlast this object.
  while (m_deferredLevels > 0) {
    --m_deferredLevels;
    platform::RegEndDeferredSync();
  }
}

void CRegistrySettings::BeginUpdate(const void* owner) {
  ++m_updateCount;
  // Nested updates keep the first owner: after begins by A and then B it is A, until the count
  // returns to 0.
  if (m_firstOwner == nullptr) m_firstOwner = owner;
  platform::RegBeginDeferredSync();
  ++m_deferredLevels;
}

int CRegistrySettings::EndUpdate() {
  --m_updateCount;
  if (m_updateCount == 0) m_firstOwner = nullptr;
  // An unbalanced end changes the count as asked but ends no deferral.
  if (m_deferredLevels > 0) {
    --m_deferredLevels;
    platform::RegEndDeferredSync();
  }
  return m_updateCount;
}

bool CRegistrySettings::GetNumber(std::string_view name, uint32_t* out) const {
  // Opened with create set even for a read, so a first read makes the key and then fails on the
  // missing value.
  CRegistryKey key(m_path.View(), HKEY_CURRENT_USER, 1);
  return key.GetDWORD(name, out);
}

bool CRegistrySettings::SetNumber(std::string_view name, uint32_t value) {
  CRegistryKey key(m_path.View(), HKEY_CURRENT_USER, 1);
  return key.SetDWORD(name, value);
}

bool CRegistrySettings::GetInt(std::string_view name, int32_t* out) const {
  // Read into a local so that *out is written only after success.
  uint32_t n;
  if (!GetNumber(name, &n)) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

bool CRegistrySettings::GetLong(std::string_view name, int32_t* out) const {
  return GetInt(name, out);
}

bool CRegistrySettings::GetULong(std::string_view name, uint32_t* out) const {
  return GetNumber(name, out);
}

bool CRegistrySettings::GetShort(std::string_view name, int16_t* out) const {
  // The upper half is dropped without a range check: a stored 0x0001FFFF gives 0xFFFF, which reads
  // as -1.
  uint32_t n;
  if (!GetNumber(name, &n)) return false;
  *out = static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFF));
  return true;
}

bool CRegistrySettings::GetUShort(std::string_view name, uint16_t* out) const {
  uint32_t n;
  if (!GetNumber(name, &n)) return false;
  *out = static_cast<uint16_t>(n & 0xFFFF);
  return true;
}

bool CRegistrySettings::GetString(std::string_view name, CStreamString* out) const {
  CRegistryKey key(m_path.View(), HKEY_CURRENT_USER, 1);
  return key.GetString(name, out);
}

bool CRegistrySettings::GetBinary(std::string_view name, void* buffer, int size) const {
  CRegistryKey key(m_path.View(), HKEY_CURRENT_USER, 1);
  return key.GetBinary(name, buffer, size);
}

bool CRegistrySettings::SetInt(std::string_view name, int32_t value) {
  return SetNumber(name, static_cast<uint32_t>(value));
}

bool CRegistrySettings::SetLong(std::string_view name, int32_t value) {
  return SetNumber(name, static_cast<uint32_t>(value));
}

bool CRegistrySettings::SetULong(std::string_view name, uint32_t value) {
  return SetNumber(name, value);
}

bool CRegistrySettings::SetShort(std::string_view name, int16_t value) {
  // Widening to int32_t first extends the sign: -2 is stored as 0xFFFFFFFE, so GetInt and GetShort
  // both read -2 back.
  return SetNumber(name, static_cast<uint32_t>(static_cast<int32_t>(value)));
}

bool CRegistrySettings::SetUShort(std::string_view name, uint16_t value) {
  return SetNumber(name, static_cast<uint32_t>(value));
}

bool CRegistrySettings::SetString(std::string_view name, const CStreamString& value) {
  CRegistryKey key(m_path.View(), HKEY_CURRENT_USER, 1);
  return key.SetString(name, value.View());
}

bool CRegistrySettings::DeleteValue(std::string_view name) {
  CRegistryKey key(m_path.View(), HKEY_CURRENT_USER, 1);
  return key.DeleteValue(name);
}
