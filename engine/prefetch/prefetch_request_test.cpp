/*
 * Checks the request text byte for byte and then the fields parsed back from it, without a store
 * or a network. gAcceptHeader is the state behind the Accept line: it starts empty, a parsed
 * browser request sets it, and prefetch text written later repeats it.
 */
#include "engine/prefetch/prefetch_request.h"

#include <gtest/gtest.h>

#include "engine/http/parsed_url.h"
#include "foundation/chain_stream.h"
#include "foundation/ref_counted.h"

namespace {

class CPrefetchRequestTest : public ::testing::Test {
 protected:
  // gAcceptHeader is global and decides the Accept line, so a value left by another test would
  // change the expected text.
  void SetUp() override { gAcceptHeader = ""; }
  void TearDown() override { gAcceptHeader = ""; }
};

TEST_F(CPrefetchRequestTest, WritesTheRequestLinesInOrder) {
  const CParsedURL url("http://origin.example:8080/a/b.html");
  struct Case {
    const char* name;
    int32_t last_modified;
    const char* cookie;
    const char* agent;
    const char* text;
  };
  const Case cases[] = {
      {"plain", 0, "", "Agent/1",
       "GET http://origin.example:8080/a/b.html HTTP/1.0\r\nUser-Agent: Agent/1\r\n"
       "Accept: */*\r\n\r\n"},
      {"a stored copy and a cookie", 784111777, "id=7", "",
       "GET http://origin.example:8080/a/b.html HTTP/1.0\r\n"
       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nUser-Agent: \r\nAccept: */*\r\n"
       "Cookie: id=7\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CPrefetchRequest::Text(url, c.last_modified, c.cookie, c.agent), c.text);
    auto request = RefPtr<CPrefetchRequest>::Adopt(
        new CPrefetchRequest(url, c.last_modified, c.cookie, c.agent));
    ASSERT_EQ(request->GetParseResult(), 0);
    EXPECT_EQ(request->m_method, CHTTPRequest::kMethodGet);
    EXPECT_STREQ(request->m_url.GetCanonical(), url.GetCanonical());
    // The time makes a round trip: 784111777 is written as a date line and parsed back to the same
    // number, while 0 writes no line and stays 0.
    EXPECT_EQ(request->m_ifModifiedSince, c.last_modified);
    // Data() may be null for an empty cookie, and EXPECT_STREQ treats null and "" as different.
    EXPECT_STREQ(request->m_cookie.Data() != nullptr ? request->m_cookie.Data() : "", c.cookie);
  }
}

TEST_F(CPrefetchRequestTest, SendsTheFirstBrowserAcceptAndNeverSetsItItself) {
  // A prefetch parsed before any browser request pinned "*/*" for the run.
  const CParsedURL url("http://origin.example/");
  auto prefetch = RefPtr<CPrefetchRequest>::Adopt(new CPrefetchRequest(url, 0, "", ""));
  ASSERT_EQ(prefetch->GetParseResult(), 0);
  EXPECT_TRUE(gAcceptHeader.IsEmpty());
  CChainStream stream;
  const char browser[] = "GET http://origin.example/ HTTP/1.0\r\nAccept: text/html, image/*\r\n\r\n";
  // sizeof counts the terminating NUL, which must not go into the stream.
  stream.Write(browser, sizeof browser - 1);
  stream.Flush();
  auto request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
  ASSERT_EQ(request->Parse(), 0);
  EXPECT_STREQ(gAcceptHeader.Data(), "text/html, image/*");
  EXPECT_EQ(CPrefetchRequest::Text(url, 0, "", ""),
            "GET http://origin.example/ HTTP/1.0\r\nUser-Agent: \r\n"
            "Accept: text/html, image/*\r\n\r\n");
}

// The scheme has to match in full: https is not taken for http.
TEST_F(CPrefetchRequestTest, OnlyHttpIsFetched) {
  EXPECT_TRUE(CParsedURL("http://origin.example/").IsHTTP());
  EXPECT_FALSE(CParsedURL("https://origin.example/").IsHTTP());
  EXPECT_FALSE(CParsedURL("ftp://origin.example/").IsHTTP());
}

}  // namespace
