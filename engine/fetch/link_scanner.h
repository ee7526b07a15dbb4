// CLinkScanner binds the HTML scanner to one fetch of a page: the title goes
// into the page record, the images and links found go to the page's
// consumer (which may queue them for prefetching), and a meta tag's Refresh
// or Expires sets the record's explicit expiry. Images are reported when
// "Prefetch Inline Images" is on and links when "Blind Prefetch" is on, as
// the preferences stood when the scanner was made.
//
// Ownership: made and deleted by the fetch; the URL text is copied, the
// record and the consumer are borrowed for the fetch's length.
// Threads: the fetching store thread, under the store lock.
#ifndef VT_ENGINE_FETCH_LINK_SCANNER_H_
#define VT_ENGINE_FETCH_LINK_SCANNER_H_

#include <memory>
#include <string>

#include "engine/html/html_scanner.h"

class CPageConsumer;
class CPageFetch;
class CURContent;

class CLinkScanner final : public CHTMLScanner {
 public:
  // `fetch` may be null (a page scanned outside a fetch).
  CLinkScanner(const char* url_text, CURContent* record, CPageFetch* fetch,
               CPageConsumer* consumer);

  // The fetch that feeds the scanner, or null.
  CPageFetch* GetFetch() const { return m_fetch; }

 protected:
  void OnTitle(const char* title) override;
  const char* GetBaseURL() override { return m_url.c_str(); }
  void OnInlineImage(std::unique_ptr<CParsedURL> url) override;
  void OnLink(std::unique_ptr<CParsedURL> url) override;
  void OnMeta(const char* http_equiv, const char* content) override;

 private:
  CPageConsumer* m_consumer;
  std::string m_url;
  CURContent* m_record;
  CPageFetch* m_fetch;
};

#endif  // VT_ENGINE_FETCH_LINK_SCANNER_H_
