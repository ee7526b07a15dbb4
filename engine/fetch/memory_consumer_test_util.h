// For tests: a page consumer that keeps everything it is given in memory
// (the reply head as text, the body, the images and links found), with
// hooks to act at the head or at the first body block (a browser that goes
// away, a second request that joins). One thread. Header-only.
#ifndef VT_ENGINE_FETCH_MEMORY_CONSUMER_TEST_UTIL_H_
#define VT_ENGINE_FETCH_MEMORY_CONSUMER_TEST_UTIL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/page_consumer.h"
#include "engine/http/http_response.h"
#include "engine/http/http_test_util.h"
#include "engine/http/parsed_url.h"
#include "foundation/stream_string.h"

class CMemoryConsumerForTesting final : public CPageConsumer {
 public:
  void OnInlineImage(CParsedURL* url) override {
    std::unique_ptr<CParsedURL> owned(url);
    m_images.push_back(owned->GetCanonical());
  }
  void OnLink(CParsedURL* url) override {
    std::unique_ptr<CParsedURL> owned(url);
    m_links.push_back(owned->GetCanonical());
  }
  int WriteHeader(CHTTPResponse* response) override {
    CStreamString text;
    response->WriteHead(&text);
    m_head += std::string(text.View());
    m_status = response->m_status;
    if (m_onHead) m_onHead();
    return m_headError;
  }
  int WriteBody(CBuffer* chain, int /*flush*/) override {
    if (m_bodyBlocks++ == 0 && m_onFirstBody) m_onFirstBody();
    m_body += ChainTextForTesting(chain);
    return m_bodyError;
  }
  CCharStream* GetOutputStream() override { return &m_output; }

  std::function<void()> m_onHead;
  std::function<void()> m_onFirstBody;
  int m_headError = 0;
  int m_bodyError = 0;
  int m_bodyBlocks = 0;
  uint16_t m_status = 0;
  std::string m_head;
  std::string m_body;
  std::vector<std::string> m_images;
  std::vector<std::string> m_links;

 private:
  CStreamString m_output;
};

#endif  // VT_ENGINE_FETCH_MEMORY_CONSUMER_TEST_UTIL_H_
