/*
 * Routes what the HTML scanner finds in a page: the title and meta expiry go to the page's record,
 * image and link URLs to the consumer. Either target may be null, and its findings are then
 * dropped.
 */
#include "engine/fetch/link_scanner.h"

#include "engine/cache/page_consumer.h"
#include "engine/cache/ur_content.h"
#include "engine/html/meta_expiry.h"
#include "engine/prefs/preferences.h"
#include "foundation/http_date.h"

namespace {

// Reduces a flag to 0 or 1; without preferences it reads as 0.
uint32_t Preference(PrefFlag CPreferences::*flag) {
  return gPreferences != nullptr && (gPreferences->*flag).load() != 0 ? 1 : 0;
}

}  // namespace

CLinkScanner::CLinkScanner(const char* url_text, CURContent* record, CPageFetch* fetch,
                           CPageConsumer* consumer)
    : CHTMLScanner(Preference(&CPreferences::m_prefetchInlineImages),
                   Preference(&CPreferences::m_blindPrefetch)),
      m_consumer(consumer),
      m_url(url_text != nullptr ? url_text : ""),
      m_record(record),
      m_fetch(fetch) {}

void CLinkScanner::OnTitle(const char* title) {
  if (m_record != nullptr) m_record->SetTitle(title);
}

void CLinkScanner::OnInlineImage(std::unique_ptr<CParsedURL> url) {
  // Ownership passes to the consumer as a raw pointer; without one, the unique_ptr frees the URL
  // on return.
  if (m_consumer != nullptr) m_consumer->OnInlineImage(url.release());
}

void CLinkScanner::OnLink(std::unique_ptr<CParsedURL> url) {
  if (m_consumer != nullptr) m_consumer->OnLink(url.release());
}

void CLinkScanner::OnMeta(const char* http_equiv, const char* content) {
  if (m_record == nullptr) return;
  const CMetaExpiry expiry = ReadMetaExpiry(http_equiv, content, GmtNow());
  // A relative lifetime and an absolute time go to different setters; other kinds leave the
  // record's expiry alone.
  if (expiry.kind == CMetaExpiry::kExpiresIn) {
    m_record->SetExpiresIn(expiry.value);
  } else if (expiry.kind == CMetaExpiry::kExpiresAt) {
    m_record->SetExplicitExpiry(static_cast<uint32_t>(expiry.value));
  }
}
