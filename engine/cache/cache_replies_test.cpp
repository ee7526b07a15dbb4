/*
 * Checks the cache's small reply rules: which statuses may be stored, the exact bytes of the 304
 * head, and the correction of a stored Content-Length. The status and length rules are run through
 * tables of cases, and a failure prints the case's status or name. The length cases start from
 * head text put through the response parser, so the correction works on parsed header lines.
 */
#include "engine/cache/cache_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cache/recording_consumer_test_util.h"
#include "engine/cache/cacheable_status.h"
#include "engine/http/http_response.h"
#include "engine/http/http_test_util.h"
#include "foundation/chain_stream.h"

namespace {

// The text must hold a whole head, with its closing blank line. A failed parse is only recorded as
// a test failure; the response is returned all the same.
RefPtr<CHTTPResponse> ParseHead(const std::string& text) {
  CChainStream stream;
  FeedForTesting(&stream, text, 4096);
  auto response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse);
  EXPECT_EQ(0, response->Parse(&stream, true));
  return response;
}

TEST(IsCacheableStatusTest, Statuses) {
  struct Case {
    uint16_t status;
    int32_t expires;
    bool cacheable;
  } cases[] = {
      {199, 0, false}, {200, 0, true},       {206, 0, false},  // a fragment of the page
      {300, 0, true},  {301, 0, true},       {302, 0, false},
      {302, 1000, true}, {303, 1000, false}, {304, 0, false},
      {404, 0, false}, {0, 0, false},
  };
  // Only 302 depends on the expiry: it is refused with 0 and accepted with 1000, while 303 stays
  // refused with the same 1000.
  for (const Case& c : cases) {
    CHTTPResponse response;
    response.m_status = c.status;
    response.m_expires = c.expires;
    EXPECT_EQ(c.cacheable, IsCacheableStatus(response)) << c.status << " expires " << c.expires;
  }
}

TEST(SendNotModifiedTest, WritesTheExact304Head) {
  CRecordingConsumerForTesting consumer;
  EXPECT_EQ(0, SendNotModified(&consumer));
  EXPECT_EQ(1, consumer.m_heads);
  EXPECT_EQ(304, consumer.m_status);
  EXPECT_EQ(std::string(kNotModifiedHead), consumer.m_head);
  EXPECT_EQ("HTTP/1.0 304 NM\r\nContent-Length: 0\r\n\r\n", consumer.m_head);
}

// Having no output is not an error: the call still answers 0, and no head is recorded.
TEST(SendNotModifiedTest, ConsumerWithoutOutputGetsNothing) {
  CRecordingConsumerForTesting consumer;
  consumer.m_hasOutput = false;
  EXPECT_EQ(0, SendNotModified(&consumer));
  EXPECT_EQ(0, consumer.m_heads);
}

// The length to reach is 500. Two equal lines of 500 still count as a change, because one of them
// has to go. A corrected line is expected ahead of Server even where the parsed head had it
// behind.
TEST(FixStoredContentLengthTest, OneRightLengthLine) {
  struct Case {
    const char* name;
    const char* lines;
    bool writing;
    bool changed;
    std::vector<std::string> after;
  } cases[] = {
      {"none", "Server: s\r\n", false, true, {"Content-Length: 500", "Server: s"}},
      {"right", "Content-Length: 500\r\nServer: s\r\n", false, false,
       {"Content-Length: 500", "Server: s"}},
      {"wrong", "Server: s\r\nContent-Length: 42\r\n", false, true,
       {"Content-Length: 500", "Server: s"}},
      {"duplicated, one wrong", "Content-Length: 500\r\nContent-Length: 7\r\n", false, true,
       {"Content-Length: 500"}},
      {"duplicated, equal", "Content-Length: 500\r\nContent-Length: 500\r\n", false, true,
       {"Content-Length: 500"}},
      {"wrong while written", "Content-Length: 42\r\n", true, false, {"Content-Length: 42"}},
  };
  for (const Case& c : cases) {
    auto response = ParseHead(std::string("HTTP/1.0 200 OK\r\n") + c.lines + "\r\n");
    EXPECT_EQ(c.changed, FixStoredContentLength(response.get(), 500, c.writing)) << c.name;
    EXPECT_EQ(c.after, LineTextsForTesting(response->m_headers)) << c.name;
    // With writing set, the line of 42 stays and no change is reported, so the parsed length is
    // not expected to be 500.
    if (!c.writing) {
      EXPECT_EQ(500, response->m_contentLength) << c.name;
    }
  }
}

}  // namespace
