/*
 * Most setters here pair a field change with the virtual Save, so a derived record learns of the
 * change; SetInUse changes its count without saving. Clearing the valid flag removes nothing by
 * itself: the record is discarded when SetInUse ends its last use.
 */
#include "engine/cache/ur_content.h"

#include <cstring>

#include "engine/cache/expiry.h"
#include "engine/prefs/preferences.h"
#include "foundation/http_date.h"

void CURContent::SetValid(bool valid) {
  m_valid = valid ? 1 : 0;
  Save();
}

void CURContent::SetInUse(int flag) {
  if (flag != 0) {
    ++m_inUse;
    return;
  }
  if (m_inUse == 0) return;
  // The count reaches 0 before Discard is called, because Discard leaves a record in use alone.
  if (--m_inUse == 0 && m_valid == 0) Discard();
}

bool CURContent::IsURL(const char* url) {
  const char* own = GetURL();
  // A null url compares as "", so it matches a record whose URL is unset.
  return std::strcmp(own, url != nullptr ? url : "") == 0;
}

void CURContent::SetExpiresIn(int64_t seconds) {
  m_explicitExpiry = static_cast<uint32_t>(DateAddSaturated(GmtNow(), seconds));
  Save();
}

uint32_t CURContent::GetExpiryTime() {
  // The leading :: is needed because the member of the same name hides the free function.
  return ::GetExpiryTime(*this, gPreferences, static_cast<uint32_t>(GmtNow()));
}

void CURContent::SetLastAccess(uint32_t time) {
  m_lastAccess = time;
  Save();
}

void CURContent::SetExplicitExpiry(uint32_t time) {
  m_explicitExpiry = time;
  Save();
}

void CURContent::SetFetchTime(uint32_t time) {
  m_fetchTime = time;
  Save();
}

void CURContent::SetLastModified(uint32_t time) {
  m_lastModified = time;
  Save();
}

void CURContent::SetSize(uint32_t size) {
  m_size = size;
  Save();
}

void CURContent::SetContentHash(uint32_t hash) {
  m_contentHash = hash;
  Save();
}

void CURContent::SetContentType(uint8_t type) {
  m_contentType = type;
  Save();
}

void CURContent::SetWriting(bool writing) {
  m_writing = writing ? 1 : 0;
  Save();
}
