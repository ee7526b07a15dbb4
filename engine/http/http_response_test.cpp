/*
 * Parses responses from a chain stream and checks the split between head and body, the extracted
 * fields, the size limit and the writing of a head. The table test feeds each response in several
 * block sizes and expects Parse to succeed even without a head, since such bytes are all body. The
 * error tests check that a failed Parse leaves no body start. The last test goes the other way: it
 * builds a response, writes it, parses the text and writes it again.
 */
#include "engine/http/http_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http/http_header_table.h"
#include "engine/http/http_test_util.h"
#include "foundation/chain_stream.h"
#include "foundation/http_date.h"
#include "foundation/test_util.h"

namespace {

// One response as received, with everything Parse should make of it. There is no error column:
// each of these inputs is accepted.
struct StatusCase {
  const char* name;
  std::string bytes;
  uint16_t status;
  int32_t version;
  const char* reason;
  std::vector<std::string> lines;
  std::string body;
};

// GoogleTest finds this overload through the namespace of StatusCase and prints the row's name;
// without it the struct would be shown as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CHTTPResponseParseTest : public testing::TestWithParam<StatusCase> {};

TEST_P(CHTTPResponseParseTest, ReadsHeadOrKeepsEverything) {
  const StatusCase& c = GetParam();
  // With blocks of 3 bytes and of 1, line ends such as CR LF and the version word are cut apart,
  // and the headless body is put together from many blocks.
  for (size_t block : {size_t{1460}, size_t{3}, size_t{1}}) {
    CChainStream stream;
    FeedForTesting(&stream, c.bytes, block);
    RefPtr<CHTTPResponse> response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse);
    ASSERT_VT_OK(response->Parse(&stream, true));
    EXPECT_EQ(c.status, response->m_status) << block;
    EXPECT_EQ(c.version, response->m_version) << block;
    EXPECT_STREQ(c.reason, response->m_reasonText.c_str()) << block;
    EXPECT_EQ(c.lines, LineTextsForTesting(response->m_headers)) << block;
    // For headless rows this is the full input, including the part that was first read as version,
    // status and reason.
    EXPECT_EQ(c.body, ChainTextForTesting(response->m_bodyStart.get())) << block;
  }
}

// A head may end with the stream, as the row without a final line end shows. Status 65736 does not
// fit 16 bits and gives 0, not the 200 left after wrapping. In "<p> 404 x" the words are still
// stored as status 404 and reason "x", although the version stays 0 and all bytes are returned as
// body.
INSTANTIATE_TEST_SUITE_P(
    Table, CHTTPResponseParseTest,
    testing::Values(
        StatusCase{"Ok10", "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nhello", 200, 100, "OK", {"Server: s"}, "hello"},
        StatusCase{"Ok11LfOnly", "HTTP/1.1 404 Not Found\nServer: s\n\nx", 404, 110, "Not Found", {"Server: s"}, "x"},
        StatusCase{"OtherVersion", "http/0.9x 200 OK\r\n\r\n", 200, 100000, "OK", {}, ""},
        // Regression: with no reason and LF-only lines the first header became the reason.
        StatusCase{"NoReasonLf", "HTTP/1.0 304\nDate: x\n\n", 304, 100, "", {"Date: x"}, ""},
        StatusCase{"NoReasonCrLf", "HTTP/1.0 304\r\nDate: x\r\n\r\n", 304, 100, "", {"Date: x"}, ""},
        StatusCase{"HeadEndsWithStream", "HTTP/1.0 200 OK\r\nServer: s", 200, 100, "OK", {"Server: s"}, ""},
        StatusCase{"StatusOutOfRange", "HTTP/1.0 65736 OK\r\n\r\n", 0, 100, "OK", {}, ""},
        // Regression: a response without a head lost the bytes its status line had taken.
        StatusCase{"Headless", "<html>hi</html>", 0, 0, "", {}, "<html>hi</html>"},
        StatusCase{"HeadlessManyLines", "<html>\n<body>\xFF</body>\r\n</html>\r\n", 0, 0, "", {},
                   "<html>\n<body>\xFF</body>\r\n</html>\r\n"},
        StatusCase{"HeadlessKeepsNumber", "<p> 404 x\r\nmore", 404, 0, "x", {}, "<p> 404 x\r\nmore"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST(CHTTPResponseTest, NothingArrivedIsAnError) {
  // Regression: a server that closed before sending a byte gave "200 OK" and an empty page.
  CChainStream stream;
  CHTTPResponse response;
  // The stream was given no bytes, so the answer is its own error. The status stays 0 and there is
  // no body chain, not even an empty one.
  const int error = response.Parse(&stream, true);
  EXPECT_NE(0, error);
  EXPECT_VT_ERROR(stream.Error(), error);
  EXPECT_EQ(0, response.m_status);
  EXPECT_EQ(nullptr, response.m_bodyStart.get());
}

TEST(CHTTPResponseTest, HeadSizeIsLimited) {
  // Regression: a head without an end was read into memory for as long as the server sent it.
  const std::string line = "HTTP/1.0 200 OK\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int error;
  };
  // The first two rows differ by one byte around the limit of 65536. The third exceeds it inside
  // the status line, before any header line is read, and its version word "HTTP/1.0" is what makes
  // it a head at all.
  const Case cases[] = {
      {"AtTheLimit", HeadOfSizeForTesting(line, 65536) + "body", 0},
      {"OneByteOver", HeadOfSizeForTesting(line, 65537) + "body", 1803},
      {"EndlessReason", "HTTP/1.0 200 " + std::string(100000, 'x'), 1803},
  };
  for (const Case& c : cases) {
    CChainStream stream;
    FeedForTesting(&stream, c.bytes, 1460);
    CHTTPResponse response;
    EXPECT_VT_ERROR(c.error, response.Parse(&stream, true)) << c.name;
    // On success the body starts right behind the head; on 1803 no body start is taken, and a null
    // chain reads as "".
    EXPECT_EQ(c.error == 0 ? "body" : "", ChainTextForTesting(response.m_bodyStart.get()))
        << c.name;
  }

  // A response without a head has no head to limit: every byte is body.
  const std::string page = "<html>" + std::string(100000, 'x');
  CChainStream stream;
  FeedForTesting(&stream, page, 1460);
  CHTTPResponse response;
  // The page has 100006 bytes. Reading for a status line stops after 65536 of them, and the other
  // 34470 come straight from the stream; the comparison shows that the two parts join without
  // loss.
  ASSERT_VT_OK(response.Parse(&stream, true));
  EXPECT_EQ(page, ChainTextForTesting(response.m_bodyStart.get()));
}

TEST(CHTTPResponseTest, Fields) {
  const std::string bytes =
      "HTTP/1.0 200 OK\r\n"
      "Content-Type: text/html; charset= iso-8859-1\r\n"
      "Content-Length: 12\r\n"
      "Set-cookie: id=42; path=/\r\n"
      "Set-cookie:  last=1 x\r\n"
      "Date: Sat, 29 Oct 1994 19:43:31 GMT\r\n"
      "Last-Modified: Fri, 28 Oct 1994 19:43:31 GMT\r\n"
      "Expires: Sun, 30 Oct 1994 19:43:31 GMT\r\n"
      "ETag: \"abc\"\r\n"
      "Location: http://h/x\r\n"
      "Server: Srv/1.0\r\n"
      "X-Unknown: kept\r\n"
      "\r\n";
  CChainStream stream;
  FeedForTesting(&stream, bytes, 1460);
  CHTTPResponse response;
  // With false the body start is left alone; the fields are extracted all the same.
  ASSERT_VT_OK(response.Parse(&stream, false));
  // The type is looked up from the whole value, so "text/html" followed by a parameter stays
  // unknown, while the charset is still found.
  EXPECT_EQ(kContentUnknown, response.m_contentType);
  EXPECT_STREQ("iso-8859-1", response.m_charset.c_str());
  EXPECT_EQ(1u, response.m_hasLength);
  EXPECT_EQ(12, response.m_contentLength);
  // The second Set-cookie replaces "id=42", and its value is cut at the blank before "x".
  EXPECT_STREQ("last=1", response.m_cookie.c_str());
  EXPECT_EQ(783459811, response.m_date);
  // One day is 86400 seconds, which checks that the three dates land in their own fields.
  EXPECT_EQ(783459811 - 86400, response.m_lastModified);
  EXPECT_EQ(783459811 + 86400, response.m_expires);
  EXPECT_STREQ("\"abc\"", response.m_etag.c_str());
  EXPECT_STREQ("http://h/x", response.m_location.c_str());
  EXPECT_STREQ("Srv/1.0", response.m_server.c_str());
  EXPECT_EQ(1, response.AllowsCaching());
  // A header with no field of its own stays in the list under kHeaderOther with its full text.
  ASSERT_NE(nullptr, response.m_headers.FindCode(kHeaderOther));
  EXPECT_STREQ("X-Unknown: kept", response.m_headers.FindCode(kHeaderOther)->GetText().c_str());
}

TEST(CHTTPResponseTest, ContentTypesCharsetAndCaching) {
  struct Case {
    const char* line;
    int32_t content_type;
    const char* charset;
    int allows_caching;
  };
  const Case cases[] = {
      {"Content-Type: text/html", kContentHTML, "", 1},
      {"Content-Type: TEXT/CSS", kContentHTML, "", 1},
      {"Content-Type: image/gif", kContentGIF, "", 1},
      {"Content-Type: charset=x", kContentUnknown, "", 1},  // "charset" must not come first
      {"Content-Type: text/plain;charset", kContentUnknown, "", 1},
      {"Pragma: no-cache", kContentUnknown, "", 0},
      {"Refresh: 5; url=/x", kContentUnknown, "", 0},
      {"Cookie: a=b; c", kContentUnknown, "", 1},
  };
  for (const Case& c : cases) {
    CChainStream stream;
    FeedForTesting(&stream, std::string("HTTP/1.0 200 OK\r\n") + c.line + "\r\n\r\n", 1460);
    CHTTPResponse response;
    ASSERT_VT_OK(response.Parse(&stream, true));
    EXPECT_EQ(c.content_type, response.m_contentType) << c.line;
    EXPECT_STREQ(c.charset, response.m_charset.c_str()) << c.line;
    EXPECT_EQ(c.allows_caching, response.AllowsCaching()) << c.line;
  }
}

TEST(CHTTPResponseTest, BuiltResponseWritesItsHead) {
  // Taken before the response is built, so its date cannot be earlier, even when the second
  // changes in between.
  const int32_t before = GmtNow();
  CHTTPResponse response;
  EXPECT_GE(response.m_date, before);
  response.m_versionText = "HTTP/1.0";
  response.m_statusText = "304";
  response.m_reasonText = "NM";
  // The double blank, the trailing blank and the 0xFF byte must come out as they went in.
  response.m_headers.AddLine(kHeaderOther, "X-Odd:  \xFF value ");
  // Goes through the response's own list class, which is why the two length fields checked next
  // are set without a Parse.
  response.m_headers.SetContentLength(0);
  EXPECT_EQ(1u, response.m_hasLength);
  EXPECT_EQ(0, response.m_contentLength);
  CStreamString head;
  ASSERT_VT_OK(response.WriteHead(&head));
  // Content-Length was added last but is written first, so SetContentLength puts its line at the
  // front.
  EXPECT_STREQ("HTTP/1.0 304 NM\r\nContent-Length: 0\r\nX-Odd:  \xFF value \r\n\r\n", head.c_str());

  // What is written reads back the same.
  CChainStream stream;
  FeedForTesting(&stream, head.c_str(), 1460);
  CHTTPResponse again;
  ASSERT_VT_OK(again.Parse(&stream, true));
  CStreamString second;
  ASSERT_VT_OK(again.WriteHead(&second));
  // Comparing two written heads covers texts, line order and blanks at once.
  EXPECT_STREQ(head.c_str(), second.c_str());
}

}  // namespace
