// Test helpers of the cache: a page consumer that keeps what it is given as
// text, and can refuse body writes after a number of bytes (a browser that
// went away). One thread.
#ifndef VT_ENGINE_CACHE_RECORDING_CONSUMER_TEST_UTIL_H_
#define VT_ENGINE_CACHE_RECORDING_CONSUMER_TEST_UTIL_H_

#include <cstdint>
#include <string>

#include "engine/cache/page_consumer.h"
#include "engine/http/http_response.h"
#include "engine/http/http_test_util.h"
#include "foundation/stream_string.h"

class CRecordingConsumerForTesting : public CPageConsumer {
 public:
  void OnInlineImage(CParsedURL*) override {}
  void OnLink(CParsedURL*) override {}
  int WriteHeader(CHTTPResponse* response) override {
    ++m_heads;
    CStreamString text;
    response->WriteHead(&text);
    m_head = std::string(text.View());
    m_status = response->m_status;
    return 0;
  }
  int WriteBody(CBuffer* chain, int flush) override {
    if (m_body.size() >= m_failAfter) return 1112;
    m_body += ChainTextForTesting(chain);
    if (flush != 0) ++m_flushes;
    return 0;
  }
  CCharStream* GetOutputStream() override { return m_hasOutput ? &m_output : nullptr; }

  bool m_hasOutput = true;
  size_t m_failAfter = SIZE_MAX;
  int m_heads = 0;
  int m_flushes = 0;
  uint16_t m_status = 0;
  std::string m_head;
  std::string m_body;

 private:
  CStreamString m_output;
};

#endif  // VT_ENGINE_CACHE_RECORDING_CONSUMER_TEST_UTIL_H_
