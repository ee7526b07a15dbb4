/*
 * Feeds raw request bytes through CHTTPRequest::Parse and checks the fields, kept header lines,
 * body start and bytes left in the stream. Most tests build a CChainStream, fill it in blocks of a
 * chosen size and parse from it; the last two start from an empty request and add a condition
 * header by hand. Block sizes vary because a head can be cut at any byte and the result must not
 * depend on where. Rest empties the stream, so it is called after Parse. The accept text in
 * gAcceptHeader and the time zone are process-wide state, which the tests touching them set up
 * first.
 */
#include "engine/http/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http/http_header_table.h"
#include "engine/http/http_test_util.h"
#include "foundation/chain_stream.h"
#include "foundation/http_date.h"
#include "foundation/test_util.h"
#include "platform/time_convert.h"

namespace {

// Switches the process's time zone for one scope (tzset included).
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) { platform::SetTimeZoneForTesting(tz); }
  ~ZoneScope() { platform::SetTimeZoneForTesting(nullptr); }
  // Not copyable: a copy's destructor would end the zone while the original's scope is still
  // running.
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;
};

// Drains the stream until GetChar answers a negative value, so it can be used once per stream and
// after the other checks that need the unread bytes.
std::string Rest(CChainStream* stream) {
  std::string rest;
  for (int c = stream->GetChar(); c >= 0; c = stream->GetChar()) rest += static_cast<char>(c);
  return rest;
}

// One request line and its expected outcome. With a nonzero error the method, version and
// canonical columns are not compared.
struct LineCase {
  const char* name;
  const char* head;
  int error;
  int32_t method;
  int32_t version;
  const char* canonical;  // of the parsed URL
};

class CHTTPRequestLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(CHTTPRequestLineTest, ReadsTheRequestLine) {
  const LineCase& c = GetParam();
  for (size_t block : {size_t{1460}, size_t{1}, size_t{5}}) {
    CChainStream stream;
    FeedForTesting(&stream, c.head, block);
    // Adopt takes over the reference the new object starts with, so the request is released at the
    // end of each round.
    RefPtr<CHTTPRequest> request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
    EXPECT_VT_ERROR(c.error, request->Parse());
    if (c.error != 0) continue;
    EXPECT_EQ(c.method, request->m_method) << block;
    EXPECT_EQ(c.version, request->m_version) << block;
    EXPECT_STREQ(c.canonical, request->m_url.GetCanonical()) << block;
  }
}

// Methods are numbered 0 GET, 1 HEAD, 2 POST and 3 PUT. A line of two words counts as version 90
// and leaves the parsed URL empty, and a version text other than 1.0 or 1.1 gives 100000. The last
// three rows end before the request line does: even a complete "HTTP/1.0" is an error (1112) while
// its line end is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, CHTTPRequestLineTest,
    testing::Values(
        LineCase{"Get11", "GET http://Host.Example/a HTTP/1.1\r\n\r\n", 0, 0, 110, "http://host.example/a"},
        LineCase{"LowerCaseGet", "get http://h/ HTTP/1.0\r\n\r\n", 0, 0, 100, "http://h/"},
        LineCase{"Head", "HEAD http://h/ HTTP/1.0\n\n", 0, 1, 100, "http://h/"},
        LineCase{"Post", "POST http://h/form HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 0, 2, 100, "http://h/form"},
        LineCase{"Put", "PUT http://h/ HTTP/1.0\r\n\r\n", 0, 3, 100, "http://h/"},
        LineCase{"OtherVersion", "GET http://h/ HTTP/2\r\n\r\n", 0, 0, 100000, "http://h/"},
        LineCase{"SimpleLf", "GET /path\nHost: h\n\n", 0, 0, 90, ""},
        LineCase{"SimpleCrLf", "GET /path\r\n", 0, 0, 90, ""},
        LineCase{"Empty", "", 1112, 0, 0, ""},
        LineCase{"EndsInUrl", "GET http://h/", 1112, 0, 0, ""},
        LineCase{"EndsAfterVersion", "GET http://h/ HTTP/1.0", 1112, 0, 0, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(CHTTPRequestTest, FieldsFlagsAndKeptLines) {
  // The accept text is global and keeps its first value, so it has to be emptied here or a value
  // left by an earlier test would be compared below.
  gAcceptHeader = "";
  const std::string head =
      "GET http://h/ HTTP/1.0\r\n"
      "Accept: image/gif, */*\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Pragma: no-cache\r\n"
      "Cookie: a=1; b=2\r\n"
      "User-Agent: Browser/4.0\r\n"
      "Host: h\r\n"
      "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT; length=34\r\n"
      "X-Other: \xFFkept\r\n"
      "\r\n";
  CChainStream stream;
  // Blocks of 7 bytes split header names, values and line ends across blocks.
  FeedForTesting(&stream, head, 7);
  CHTTPRequest request(&stream, 2400);
  ASSERT_VT_OK(request.Parse());
  EXPECT_EQ(1u, request.m_keepAlive);
  EXPECT_EQ(1u, request.m_noCache);
  EXPECT_EQ(0u, request.m_authorization);
  EXPECT_EQ(1u, request.m_hasHost);
  EXPECT_STREQ("a=1; b=2", request.m_cookie.c_str());
  EXPECT_STREQ("Browser/4.0", request.m_userAgent.c_str());
  // The date is read up to "GMT" and the "; length=34" behind it has no effect on the number.
  EXPECT_EQ(783459811, request.m_ifModifiedSince);
  // The condition lives on in m_ifModifiedSince alone: its line is no longer in the header list.
  EXPECT_EQ(nullptr, request.m_headers.FindCode(kHeaderIfModifiedSince));
  EXPECT_STREQ("image/gif, */*", gAcceptHeader.c_str());
  EXPECT_EQ(2400, request.m_localPort);
  // The byte 0xFF becomes -1 when a signed char is widened to int, which would look like the end
  // of the stream. The kept line shows that it passes through as data.
  ASSERT_NE(nullptr, request.m_headers.FindCode(kHeaderOther));
  EXPECT_STREQ("X-Other: \xFFkept", request.m_headers.FindCode(kHeaderOther)->GetText().c_str());
  EXPECT_EQ(nullptr, request.m_bodyStart.get());

  // The first Accept value stays.
  CChainStream second;
  // A second request with another Accept value leaves the global text as the first request set it.
  FeedForTesting(&second, "GET http://h/ HTTP/1.0\r\nAccept: text/html\r\n\r\n", 1460);
  ASSERT_VT_OK(CHTTPRequest(&second).Parse());
  EXPECT_STREQ("image/gif, */*", gAcceptHeader.c_str());
}

// Each row sends one header line and expects at most one flag. Values are compared whole and
// without regard to case, so "NO-CACHE" counts but "no-cache, x" does not. Keep-alive is taken
// from Proxy-Connection and not from Connection, and both Authorization and WWW-Authenticate set
// the authorization flag.
TEST(CHTTPRequestTest, FlagsNeedTheirExactValues) {
  struct Case {
    const char* line;
    uint32_t keep_alive, no_cache, authorization;
  };
  const Case cases[] = {
      {"Connection: Keep-Alive", 0, 0, 0},   {"Proxy-Connection: KEEP-ALIVE", 1, 0, 0},
      {"Proxy-Connection: close", 0, 0, 0},  {"Pragma: NO-CACHE", 0, 1, 0},
      {"Pragma: no-cache, x", 0, 0, 0},      {"Authorization: Basic dTpw", 0, 0, 1},
      {"WWW-Authenticate: Basic", 0, 0, 1},
  };
  for (const Case& c : cases) {
    CChainStream stream;
    FeedForTesting(&stream, std::string("GET http://h/ HTTP/1.0\r\n") + c.line + "\r\n\r\n", 1460);
    CHTTPRequest request(&stream);
    ASSERT_VT_OK(request.Parse());
    EXPECT_EQ(c.keep_alive, request.m_keepAlive) << c.line;
    EXPECT_EQ(c.no_cache, request.m_noCache) << c.line;
    EXPECT_EQ(c.authorization, request.m_authorization) << c.line;
  }
}

// The version ends at the blank behind it, so the rest of that line is read as the first header
// line, although "extra" has no colon.
TEST(CHTTPRequestTest, FourthWordStartsTheHeaders) {
  CChainStream stream;
  FeedForTesting(&stream, "GET http://h/ HTTP/1.0 extra\r\nHost: h\r\n\r\n", 1460);
  CHTTPRequest request(&stream);
  ASSERT_VT_OK(request.Parse());
  EXPECT_STREQ("HTTP/1.0", request.m_versionText.c_str());
  EXPECT_EQ((std::vector<std::string>{"extra", "Host: h"}), LineTextsForTesting(request.m_headers));
}

// Expected split of the received bytes: `body` goes to the request and `rest` must remain for
// whoever reads the stream next.
struct BodyCase {
  const char* name;
  std::string bytes;
  std::string body;  // the body start
  std::string rest;  // what the stream still holds
};

class CHTTPRequestBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(CHTTPRequestBodyTest, TakesOnlyTheBodysBytes) {
  const BodyCase& c = GetParam();
  // The split must fall at the same byte however the blocks arrive, including when head and body
  // share one block of 1460.
  for (size_t block : {size_t{1460}, size_t{3}, size_t{1}}) {
    CChainStream stream;
    FeedForTesting(&stream, c.bytes, block);
    CHTTPRequest request(&stream);
    ASSERT_VT_OK(request.Parse());
    EXPECT_EQ(c.body, ChainTextForTesting(request.m_bodyStart.get())) << block;
    EXPECT_EQ(c.rest, Rest(&stream)) << block;
  }
}

// With Content-Length 4, "abcdGET" splits into "abcd" and "GET". With 9 and three bytes received,
// Parse succeeds with those three and does not wait for the others. GET and HEAD take no body, a
// POST without a length takes all that is there, and a negative length takes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CHTTPRequestBodyTest,
    testing::Values(
        // Regression: every byte behind the head became the body, swallowing a pipelined request.
        BodyCase{"PostWithLength", "POST http://h/ HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcdGET", "abcd", "GET"},
        BodyCase{"PostLengthNotYetArrived", "POST http://h/ HTTP/1.0\r\nContent-Length: 9\r\n\r\nabc", "abc", ""},
        BodyCase{"GetPipelined", "GET http://h/a HTTP/1.0\r\n\r\nGET http://h/b HTTP/1.0\r\n\r\n", "",
                 "GET http://h/b HTTP/1.0\r\n\r\n"},
        BodyCase{"HeadPipelined", "HEAD http://h/ HTTP/1.0\r\n\r\nnext", "", "next"},
        BodyCase{"PostWithoutLengthKeepsAll", "POST http://h/ HTTP/1.0\r\n\r\nall of it", "all of it", ""},
        BodyCase{"NegativeLength", "POST http://h/ HTTP/1.0\r\nContent-Length: -5\r\n\r\nxy", "", "xy"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST(CHTTPRequestTest, ContentLengthLinesMustAgree) {
  // Regression: two different Content-Length lines silently took the second.
  struct Case {
    const char* first;
    const char* second;
    int error;
    std::string body;
    std::string rest;
  };
  // Lengths are compared as numbers, so "4" and "04" agree and the body is "abcd". When they
  // differ, in either order, Parse answers 1800 and takes no body: all of "abcdefgGET" is still in
  // the stream.
  const Case cases[] = {
      {"5", "7", 1800, "", "abcdefgGET"},
      {"7", "5", 1800, "", "abcdefgGET"},
      {"4", "4", 0, "abcd", "efgGET"},
      {"4", "04", 0, "abcd", "efgGET"},
  };
  for (const Case& c : cases) {
    CChainStream stream;
    FeedForTesting(&stream,
                   std::string("POST http://h/ HTTP/1.0\r\nContent-Length: ") + c.first +
                       "\r\nHost: h\r\nContent-Length: " + c.second + "\r\n\r\nabcdefgGET",
                   1460);
    CHTTPRequest request(&stream);
    EXPECT_VT_ERROR(c.error, request.Parse()) << c.first << " " << c.second;
    EXPECT_EQ(c.body, ChainTextForTesting(request.m_bodyStart.get())) << c.first << " " << c.second;
    EXPECT_EQ(c.rest, Rest(&stream)) << c.first << " " << c.second;
  }
}

TEST(CHTTPRequestTest, HeadSizeIsLimited) {
  // Regression: a head without an end was read into memory for as long as the browser sent it.
  const std::string line = "GET http://h/ HTTP/1.0\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int error;
  };
  // The limit of 65536 bytes covers the request line, the header lines and the empty line
  // together. The two endless rows hit it inside a header line and inside the URL, where no line
  // end is ever found.
  const Case cases[] = {
      {"AtTheLimit", HeadOfSizeForTesting(line, 65536) + "GET", 0},
      {"OneByteOver", HeadOfSizeForTesting(line, 65537) + "GET", 1803},
      {"EndlessLine", "GET http://h/ HTTP/1.0\r\nX-Long: " + std::string(100000, 'x'), 1803},
      {"EndlessUrl", "GET http://h/" + std::string(100000, 'x'), 1803},
  };
  for (const Case& c : cases) {
    for (size_t block : {size_t{1460}, size_t{7}}) {
      CChainStream stream;
      FeedForTesting(&stream, c.bytes, block);
      CHTTPRequest request(&stream);
      EXPECT_VT_ERROR(c.error, request.Parse()) << c.name << " " << block;
      if (c.error == 0) {
        // A head of exactly 65536 bytes is accepted, and the bytes behind it do not count towards
        // the limit.
        EXPECT_EQ("GET", Rest(&stream)) << c.name;
      } else {
        // Reading stopped at the limit: the rest is still in the stream.
        EXPECT_EQ(c.bytes.size() - 65536, Rest(&stream).size()) << c.name << " " << block;
      }
    }
  }
}

TEST(CHTTPRequestTest, PipelinedRequestsParseInTurn) {
  CChainStream stream;
  // With 11-byte blocks the requests do not start on block edges: the first is 57 bytes long, so
  // the second starts at the third byte of the sixth block.
  FeedForTesting(&stream,
       "GET http://h/a HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n"
       "POST http://h/b HTTP/1.0\r\nContent-Length: 2\r\n\r\nok"
       "GET http://h/c HTTP/1.0\r\n\r\n",
       11);
  std::vector<std::string> urls;
  for (int i = 0; i < 3; ++i) {
    // A new request for each round; the stream alone carries the position from one to the next.
    CHTTPRequest request(&stream);
    ASSERT_VT_OK(request.Parse());
    urls.push_back(request.m_url.GetCanonical());
    if (i == 1) {
      // These two bytes must leave the stream with the second request, or the third would start
      // with "okGET".
      EXPECT_EQ("ok", ChainTextForTesting(request.m_bodyStart.get()));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"http://h/a", "http://h/b", "http://h/c"}), urls);
  // With all three requests consumed, a further Parse finds no byte and reports 1112.
  EXPECT_VT_ERROR(1112, CHTTPRequest(&stream).Parse());
}

TEST(CHTTPRequestTest, IfModifiedSinceIsWrittenInUtcInEveryZone) {
  // Regression: the stored date was formatted as if it were local time, off by the zone offset.
  // The zones are POSIX rules, so no zone files are needed: GMT, New York and Tokyo.
  for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9"}) {
    // Set before the date is formatted and undone at the end of each round. Formatted as local
    // time, the date would read 15:43:31 under the New York rule, which has summer time on that
    // day, and 04:43:31 of the next day in Tokyo.
    ZoneScope scope(zone);
    CHTTPRequest request;
    request.m_headers.AddLine(kHeaderHost, "Host: h");
    request.AddIfModifiedSince(783459811);
    // The new line goes in front of the Host line that was already there.
    EXPECT_EQ((std::vector<std::string>{"If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT", "Host: h"}),
              LineTextsForTesting(request.m_headers))
        << zone;
    EXPECT_EQ(kHeaderIfModifiedSince, request.m_headers.First()->GetCode());
  }
}

TEST(CHTTPRequestTest, RetriedConditionReplacesTheEarlierOne) {
  // Regression: each retry of a busy server added one more If-Modified-Since.
  ZoneScope scope("UTC0");
  CHTTPRequest request;
  request.m_headers.AddLine(kHeaderHost, "Host: h");
  request.AddIfModifiedSince(783459811);
  // One second later than the first call, so the text shows which of the two values survived:
  // 19:43:32, in a single line.
  request.AddIfModifiedSince(783459812);
  EXPECT_EQ((std::vector<std::string>{"If-Modified-Since: Sat, 29 Oct 1994 19:43:32 GMT", "Host: h"}),
            LineTextsForTesting(request.m_headers));
}

}  // namespace
