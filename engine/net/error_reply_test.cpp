/*
 * Checks the exact bytes that SendErrorPage sends, with look-ups answered by a fake resolver and
 * settings held by the fixture. Reply runs one request through SendErrorPage into a memory stream
 * and returns the text, while Fill puts the escaped host and URL into an expected page. The tests
 * cover the page for each error in the table, the fallback page, the redirect, the choice of proxy
 * and the escaping by itself.
 */
#include "engine/net/error_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/engine_errors.h"
#include "engine/http/http_request.h"
#include "engine/http/http_test_util.h"
#include "engine/net/net_test_util.h"
#include "foundation/chain_stream.h"
#include "foundation/error_codes.h"
#include "foundation/framework_test_util.h"
#include "platform/resolver.h"

namespace {

// A URL whose host and path hold markup and quotes.
constexpr char kMarkupURL[] = "http://x<y>.org/a<b>&'\"";
// Written out by hand instead of calling HtmlEscape, so a change in the escaping makes the page
// comparison fail.
constexpr char kHostShown[] = "x&lt;y&gt;.org";
// The URL holds all five characters that HtmlEscape replaces, so each replacement is seen in a
// whole page.
constexpr char kURLShown[] = "http://x&lt;y&gt;.org/a&lt;b&gt;&amp;&#39;&quot;";

class CErrorReplyTest : public FrameworkSuiteForTesting {
 protected:
  // The default proxy setting carries markup and a port. The proxy page must therefore show
  // escaped brackets in the name and 8080 as the port.
  void SetUp() override { m_preferences->m_networkProxy = "proxy<1>.org:8080"; }

  // What SendErrorPage writes for a request of `url` that came in on
  // `local_port`.
  std::string Reply(const char* url, int error, uint16_t local_port = 2400,
                    bool* keep_alive = nullptr) {
    // The local port decides whether the request counts as having come in on the AOL port, and so
    // which proxy a kErrProxyUnreachable page names.
    CHTTPRequest request(nullptr, local_port);
    request.m_url.Parse(url);
    CChainStream browser;
    EXPECT_EQ(0, SendErrorPage(&browser, request, error, keep_alive));
    // Without the flush, text still in the stream's buffer could be absent from the chain.
    browser.Flush();
    CBuffer* chain = nullptr;
    browser.GetChain(&chain);
    // The text is copied into a string before the chain is released, so the result does not depend
    // on the chain.
    const std::string text = ChainTextForTesting(chain);
    ReleaseChain(chain);
    return text;
  }

  // `text` with every "@H" replaced by the shown host, "@U" by the shown URL.
  static std::string Fill(std::string text) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@H", kHostShown},
                                      std::pair<std::string, std::string>{"@U", kURLShown}}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, mark.size(), value);
        // Moves past the inserted text so that it is not searched again. For "@H" the two
        // characters become 14, and the search goes on after the 14th.
        at += value.size();
      }
    }
    return text;
  }

  // While the fixture lives, look-ups go to FakeLookUp, so the redirect's result does not depend
  // on a real name server.
  platform::ScopedResolverForTesting m_resolver{&net_test::FakeLookUp};
  net_test::ScopedPreferences m_preferences;
};

// The comparison covers every byte, including stray blanks and line breaks in the page texts such
// as the one inside "</B\n\n>". An edit to a string resource therefore needs the same edit here.
TEST_F(CErrorReplyTest, GoldenPagesEscapeEveryOutsideText) {
  struct Case {
    int error;
    const char* page;
  };
  // There is one case for each row of kPages. The last two errors have no row, so they show the
  // fallback page printing the number it was given.
  const Case cases[] = {
      {kErrUnreachable,
       "HTTP/1.0 503 Service Temporarily Unavailable \r\n\r\n <HTML><HEAD><TITLE>Internet "
       "Error</TITLE></HEAD><BODY><H1>Internet Error</H1><HR SIZE=3><P>Couldn't connect to host "
       "<B>@H</B> to fetch page <B>@U</B\n\n>. That internet host may be off-line or "
       "invalid.</BODY></HTML>"},
      {kErrProxyUnreachable,
       "HTTP/1.0 503 Service Temporarily Unavailable \r\n\r\n <HTML><HEAD><TITLE>Proxy Host Error "
       "</TITLE></HEAD><BODY><H1>Proxy Host Error</H1><HR SIZE=3><P>Vorn Tallick could not "
       "connect to the network proxy <B>proxy&lt;1&gt;.org:8080</B> at port <B>8080</B>.\n "
       "<P>You should check the Advanced Vorn Tallick settings tab to make sure your network "
       "proxy is correct.</BODY></HTML>"},
      {kErrNameServiceDown,
       "HTTP/1.0 503 Service Temporarily Unavailable \r\n\r\n<HTML><HEAD><TITLE>Internet DNS "
       "Error</TITLE></HEAD><BODY><H1>Internet DNS Error</H1><HR SIZE=3><P>The internet could "
       "not resolve the host name <B>@H</B>.<P>It is possible that your network is down or that "
       "your ISP is down.</BODY></HTML>\n"},
      // A dotted host that is not found: the page, no redirect.
      {kErrHostNotFound,
       "HTTP/1.0 503 Service Temporarily Unavailable\r\n\r\n<HTML><HEAD><TITLE>Web Site Not "
       "Found</TITLE></HEAD><BODY><H1>Web Site Not Found</H1><HR SIZE=3><P>The internet could "
       "not find the web site <B>@H</B>.<P>Either that web site does not exist or it is "
       "temporarily unavailable.</BODY></HTML>"},
      {kErrRefused,
       "HTTP/1.0 503 Host Server Error\r\n\r\n<HTML><HEAD><TITLE>Host "
       "Error</TITLE></HEAD><BODY><H1>Web Site Busy</H1><HR SIZE=3><P>The web site <B>@H</B> has "
       "refused our connection attempt. The host is most likely busy.</BODY></HTML>\n"},
      {kErrServerBusy,
       "HTTP/1.0 503 Host Server Error\r\n\r\n <HTML><HEAD><TITLE>Web Site Too "
       "Busy</TITLE></HEAD><BODY><H1>Web Site Too Busy</H1><HR SIZE=3><P>The web site <B>@H</B> "
       "is too busy to accept new connections right now. Please try again in 30 "
       "seconds.</BODY></HTML>\n"},
      {kErrBadRequest,
       "HTTP/1.0 500 REQUEST ERROR\r\n\r\n<HTML><HEAD><TITLE>Illegal HTTP "
       "request</TITLE></HEAD><BODY><H1>HTTP Request Error</H1><HR SIZE=3><P>Vorn Tallick "
       "recieved an illegal HTTP request from your web browser.</BODY></HTML>"},
      {kErrNotHttpURL,
       "HTTP/1.0 500 REQUEST ERROR\r\n\r\n<HTML><HEAD><TITLE>Illegal HTTP "
       "request</TITLE></HEAD><BODY><H1>HTTP Request Error</H1><HR SIZE=3><P>Vorn Tallick "
       "recieved an illegal HTTP request from your web browser.</BODY></HTML>"},
      {kErrPeerClosed,
       "HTTP/1.0 500 Internal Server Error\r\n\r\n<HTML><HEAD><TITLE>Unknown Vorn Tallick "
       "Error</TITLE></HEAD><BODY><H1>Internal Vorn Tallick Error</H1><HR SIZE=3><P>Unknown "
       "Vorn Tallick error <B>1112</B> fetching URL <B>@H</B>.</BODY></HTML>\n"},
      {kErrHeadTooLarge,
       "HTTP/1.0 500 Internal Server Error\r\n\r\n<HTML><HEAD><TITLE>Unknown Vorn Tallick "
       "Error</TITLE></HEAD><BODY><H1>Internal Vorn Tallick Error</H1><HR SIZE=3><P>Unknown "
       "Vorn Tallick error <B>1803</B> fetching URL <B>@H</B>.</BODY></HTML>\n"},
  };
  for (const Case& c : cases) {
    // Adds the error number to a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.error);
    // Starts as true, so the check below proves that a page leaves the flag alone; only the
    // redirect clears it.
    bool keep_alive = true;
    EXPECT_EQ(Fill(c.page), Reply(kMarkupURL, c.error, 2400, &keep_alive));
    EXPECT_TRUE(keep_alive);
  }
}

// The ".com" name fails and the ".org" name is taken, so the later suffixes are not tried. The
// expected text also shows that port 8080 is dropped, that the query stays with the path, and that
// nothing follows the empty line.
TEST_F(CErrorReplyTest, UnknownDotlessHostIsRedirectedToTheFirstNameThatResolves) {
  bool keep_alive = true;
  // ".com" candidates are not found, ".org" ones resolve.
  EXPECT_EQ("HTTP/1.0 302 Object moved\r\nLocation: http://www.intranet.org/path?x=1\r\n\r\n",
            Reply("http://intranet:8080/path?x=1", kErrHostNotFound, 2400, &keep_alive));
  EXPECT_FALSE(keep_alive);
}

// The 1116 page always named "Network Proxy", also when the AOL proxy was
// the one that failed.
TEST_F(CErrorReplyTest, ProxyPageNamesTheProxyThatWasTried) {
  // The port in this setting is also the one that marks a request as an AOL one, which is why the
  // cases below use 11523 as a local port.
  m_preferences->m_aolProxyAddress = "aol.proxy.org:11523";
  struct Case {
    uint16_t local_port;
    uint32_t bypass;
    const char* network_proxy;
    const char* shown;
  };
  // Only the first case meets both conditions for the AOL proxy: local port 11523 and bypass 0.
  // The second fails on the bypass, the third on the port. The last has an empty network proxy,
  // which shows as an empty name with port 0.
  const Case cases[] = {
      {11523, 0, "proxy.org:8080", "<B>aol.proxy.org:11523</B> at port <B>11523</B>"},
      {11523, 1, "proxy.org:8080", "<B>proxy.org:8080</B> at port <B>8080</B>"},
      {2400, 0, "proxy.org:8080", "<B>proxy.org:8080</B> at port <B>8080</B>"},
      {2400, 0, "", "<B></B> at port <B>0</B>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Settings can change between cases because CListenerAddresses::Read takes them from the
    // preferences anew for each reply.
    m_preferences->m_bypassAOLProxy = c.bypass;
    m_preferences->m_networkProxy = c.network_proxy;
    const std::string page = Reply("http://www.site.org/", kErrProxyUnreachable, c.local_port);
    // Only the part naming the proxy is searched for, as the rest of this page is compared in the
    // golden test. The whole page is printed on failure.
    EXPECT_NE(std::string::npos, page.find(c.shown)) << page;
  }
}

TEST_F(CErrorReplyTest, HtmlEscapeLeavesPlainTextAlone) {
  EXPECT_EQ("www.example.org/a?b=1", std::string(HtmlEscape("www.example.org/a?b=1").View()));
  // All five characters in a row also show that the "&" of an inserted reference is not escaped a
  // second time.
  EXPECT_EQ("&amp;&lt;&gt;&quot;&#39;", std::string(HtmlEscape("&<>\"'").View()));
}

}  // namespace
