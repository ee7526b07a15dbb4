/*
 * Checks the command pages at two levels: WritePageForTesting into a memory stream, and a real
 * loopback connection where a parsed request goes through Dispatch and its peer check. Most
 * replies are compared byte for byte with text built here, so a change to a page's wording needs
 * the same change in these constants. The fixtures open a database first and then add records.
 * Pages are written and records read inside RunOnStoreThreads, because the page code needs the
 * store lock. Later tests replace the peer lookup, or start a real client as another user, to
 * check the refusal.
 */
#include "engine/commands/command_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/cache/cache_test_util.h"
#include "engine/cache/store_threads_test_util.h"
#include "engine/command_host.h"
#include "engine/commands/command_page_sink.h"
#include "engine/http/http_request.h"
#include "engine/http/http_test_util.h"
#include "engine/net/error_reply.h"
#include "engine/net/fake_origin_test_util.h"
#include "engine/net/net_test_util.h"
#include "foundation/chain_stream.h"
#include "foundation/http_date.h"
#include "foundation/network.h"
#include "foundation/store_thread.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread.h"
#include "platform/process.h"
#include "platform/resolver.h"
#include "platform/socket_owner.h"

namespace {

using cache_test::Page;

constexpr char kOK[] = "HTTP/1.0 200 OK\r\n\r\n";

// Also the expected reply to an unknown command word, such as LISTCACHE in capitals, so the index
// doubles as the fallback page.
constexpr char kIndexPage[] =
    "HTTP/1.0 200 OK\r\n\r\n"
    "<HTML><TITLE>Vorn Tallick Command</TITLE><BODY><H1>Vorn Tallick Commands</H1><DL>"
    "<DT><A href=http://vorn.tallick/listcache?filter=all,dump=false>List Whole Cache</A> "
    "<DD>list all URLs currently cached"
    "<DT><A href=http://vorn.tallick/listcache?filter=html,dump=false>List HTML Cache</A> "
    "<DD>list html URLs currently cached"
    "<DT><A href=http://vorn.tallick/ravelquist>Ravelquist</A> <DD>Show which pages will be "
    "fetched with Ravelquist"
    "<DT><A href=http://vorn.tallick/preferences>Preferences</A> <DD>list the current "
    "VornTallick preference settings"
    "</DL></BODY></HTML>";

// The values are the preferences in force once the fixture is set up. A changed default fails
// here, and a test that alters gPreferences has to do so before it writes its page.
constexpr char kPreferencesPage[] =
    "HTTP/1.0 200 OK\r\n\r\n"
    "<HTML><BODY><H1 align=center><U>Preferences</U></H1><OL>"
    "<LI><b>Network Enabled:</b> true\n"
    "<LI><b>VT Listener port:</b> 127.0.0.1:2400\n"
    "<LI><b>Ravelquist:</b> on\n"
    "<LI><b>Blind Prefetch:</b> off\n"
    "<LI><b>Minimum Cache TTL:</b> 60 minutes\n"
    "<LI><b>Use Network Proxy:</b> false\n"
    "<LI><b>Network Proxy:</b> \n"
    "<LI><b>Database size:</b> 10 meg\n"
    "<LI><b>DNS Refresh:</b> 1440 minutes\n"
    "<LI><b>Maximum cache page size:</b> 100k\n"
    "<LI><b>Maximum blind prefetch pages:</b> 20\n"
    "<LI><b>Maximum background threads:</b> 2\n"
    "<LI><b>Maximum smart prefetch pages:</b> 20\n"
    "</OL></BODY></HTML>";

// Expected both without an error name and with one that is not in the list, such as NoSuchErr.
constexpr char kTestErrorList[] =
    "HTTP/1.0 200 OK\r\n\r\n"
    "<HTML><TITLE>Test Error Responses</TITLE><BODY><H1>Test Error Responses</H1><DL>"
    "<DT><A href=http://vorn.tallick/testerror?error=NetworkConnectionErr>NetworkConnectionErr"
    "</A> <DD>Error when can't connect to remote network"
    "<DT><A href=http://vorn.tallick/testerror?error=ProxyHostUnavailable>ProxyHostUnavailable"
    "</A> <DD>Error when can't connect to proxy"
    "<DT><A href=http://vorn.tallick/testerror?error=DNSUnavailableErr>DNSUnavailableErr</A> "
    "<DD>Error when DNS isn't working correctly"
    "<DT><A href=http://vorn.tallick/testerror?error=DNSUnknownHostErr>DNSUnknownHostErr</A> "
    "<DD>Error when DNS can't resolve host name"
    "<DT><A href=http://vorn.tallick/testerror?error=ConnectionRefusedErr>ConnectionRefusedErr"
    "</A> <DD>Error when remote server refuses our connection"
    "<DT><A href=http://vorn.tallick/testerror?error=ServerBusyErr>ServerBusyErr</A> "
    "<DD>Error when remote server tells Vorn that it is busy"
    "<DT><A href=http://vorn.tallick/testerror?error=InvalidHTTPRequestErr>InvalidHTTPRequestErr"
    "</A> <DD>Vorn Tallick received an invalid HTTP request"
    "</DL></BODY></HTML>";

// `url` goes in unescaped, both as text and as the link target, so a caller must pass a URL
// without markup characters or one that is already escaped.
std::string NotCachedPage(const std::string& url) {
  return "HTTP/1.0 404 Document Not Found\r\n\r\n"
         "<HTML><HEAD><TITLE>Document Not Cached</TITLE></HEAD><BODY><H1>Document Not "
         "Cached</H1><P>No copy of <B>" +
         url + "</B> was found in the Vorn Tallick cache. Click <A HREF=\"" + url +
         "\" TARGET=\"_top\">[HERE]</A> to get the page from the network.</BODY></HTML>";
}

// The time passes through AdjustTimeZone before it is formatted, so expected dates have to be
// built with this helper and not written as constants.
std::string LocalDate(uint32_t time) {
  char text[kHTTPDateSize];
  FormatHTTPDate(text, AdjustTimeZone(static_cast<int32_t>(time)), 1);
  return text;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". The tags counted here cannot overlap themselves.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A stored response with the given head lines and body.
std::string Stored(const std::string& lines, const std::string& body) {
  // The length is taken from the body, so head and body agree. The status line with its line end
  // is 17 bytes, which the sendpage test uses to cut it off.
  return "HTTP/1.0 200 OK\r\n" + lines + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Hits, times and validity keep the defaults of Page; a test that depends on them sets them on the
// result before adding it.
Page HtmlPage(const std::string& url, const std::string& title, const std::string& body) {
  Page page;
  page.url = url;
  page.title = title;
  page.type = kContentHTML;
  page.content = Stored("Content-Type: text/html\r\n", body);
  return page;
}

// The next connection of `listener`, or null when none came within 20 s
// (a client that never connects fails the test instead of hanging it).
CTcpStream* AcceptWithin(CTcpStream& listener) {
  // Each failed Accept is followed by a 10 ms sleep, which makes 2000 tries. The caller owns the
  // stream it gets and must check for null before using it.
  for (int waited = 0; waited < 20000; waited += 10) {
    CTcpStream* accepted = nullptr;
    if (listener.Accept(&accepted, false) == 0) return accepted;
    CurrentThread()->Sleep(10);
  }
  return nullptr;
}

// What a responder does with a request for the command host.
void Answer(CBufferedStream* browser, CHTTPRequest& request) {
  CCommandPage page(request.m_url.GetHost(), request.m_url.GetPort(), request.m_url.GetPath(),
                    browser);
  // Dispatch leaves flushing to its caller, so the Flush below is what sends out a reply that is
  // still buffered. The page writes into `browser` and does not own it.
  page.Dispatch();
  browser->Flush();
}

class CCommandPageTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    // The base fixture has to be ready before the database opens. A derived fixture calls this
    // SetUp first and can then add records at once.
    CacheStoreThreadsTest::SetUp();
    OpenDatabase();
  }

  // The page of host:port/path written into memory, as text.
  static std::string Write(const std::string& host, int port, const std::string& path) {
    // A memory stream has no peer and Dispatch would answer it with the 403, so the page is
    // written without the check. The Flush comes before GetChain so that buffered text is in the
    // chain, which is then ours to release. A failed GetChain gives the same "" as a page that
    // wrote nothing.
    CChainStream out;
    CCommandPage page(host.c_str(), port, path.c_str(), &out);
    page.WritePageForTesting();
    out.Flush();
    CBuffer* chain = nullptr;
    if (out.GetChain(&chain) != 0) return "";
    std::string text = ChainTextForTesting(chain);
    ReleaseChain(chain);
    return text;
  }
  std::string Command(const std::string& path) {
    std::string text;
    // Takes the store turn itself, so it must not be called from inside another RunOnStoreThreads
    // job; tests that are already in one call Write directly.
    RunOnStoreThreads({[&] { text = Write(CommandHost, 80, path); }});
    return text;
  }
  void Add(const std::vector<Page>& pages) {
    RunOnStoreThreads({[&] {
      for (const Page& page : pages) {
        // A fetch counts the body's bytes as the record's size.
        COdbRefPtr<CURDatabaseContent> record = cache_test::AddPage(*m_database, page);
        // The 4 is the length of the blank line's "\r\n\r\n". A page whose body is "body" gets
        // size 4, which the listing shows as "4 bytes". Content without a blank line, such as the
        // empty one in the sendpage test, keeps the size that AddPage gave it.
        const size_t head = page.content.find("\r\n\r\n");
        if (head != std::string::npos) {
          record->SetSize(static_cast<uint32_t>(page.content.size() - head - 4));
        }
      }
    }});
  }

  // `request` sent over loopback to a connection answered by
  // CCommandPage::Dispatch; answers everything the client received.
  std::string OverTcp(const std::string& request) {
    std::unique_ptr<CTcpStream> listener(gNetwork->CreateStream(0, 0, platform::kNoSocket));
    // Port 0 lets the system choose a free port, which can be read once Listen has succeeded. From
    // then on connections queue, so the client may connect before the other job accepts.
    listener->SetAddress(net_test::kLoopback, 0);
    EXPECT_EQ(0, listener->Listen(4));
    const uint16_t port = listener->Port();
    std::string received;
    // Server and client need a job each: Parse waits for bytes that the client sends, and the
    // client then waits for the reply. Run one after the other, they would block.
    RunOnStoreThreads(
        {[&] {
           std::unique_ptr<CTcpStream> browser(AcceptWithin(*listener));
           ASSERT_NE(nullptr, browser);
           auto parsed = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(browser.get(), port));
           ASSERT_EQ(0, parsed->Parse());
           Answer(browser.get(), *parsed);
           // These replies carry no length for the client to count, so closing the connection is
           // what marks their end.
           browser->Shutdown();
         },
         [&] {
           std::unique_ptr<CTcpStream> client(gNetwork->CreateStream(0, 0, platform::kNoSocket));
           client->SetAddress(net_test::kLoopback, port);
           ASSERT_EQ(0, client->Connect());
           client->Write(request.data(), request.size());
           client->Flush();
           // Reads until Receive fails, which is how the end of the connection shows. A connection
           // that breaks early leaves a shorter text, and the caller's comparison reports it.
           for (;;) {
             CBuffer* chain = nullptr;
             if (client->Receive(&chain) != 0) break;
             received += ChainTextForTesting(chain);
             ReleaseChain(chain);
           }
         }});
    return received;
  }
  // The full URL stands in the request line, as a browser sends it to a proxy. The command host is
  // taken from there, so the request needs no Host line.
  static std::string Get(const std::string& url) { return "GET " + url + " HTTP/1.0\r\n\r\n"; }

  // Replaces name lookups for as long as the fixture lives. The networkdump tests rely on it
  // giving nowhere.com no valid address and leading live.org and closed.org to this machine.
  platform::ScopedResolverForTesting m_resolver{&net_test::FakeLookUp};
};

// An expected "" means that the connection closes without a byte. A page that is not cached shows
// the difference: sendpage answers with a 404 page, dump with nothing. The pageinfo cases show the
// id as 32-bit hex beside the signed number, so -2 appears as FFFFFFFE.
TEST_F(CCommandPageTest, FixedPagesOverTcp) {
  struct Case {
    const char* url;
    std::string reply;
  } cases[] = {
      {"http://vorn.tallick/", kIndexPage},
      // Command names count case; the host does not.
      {"http://vorn.tallick/LISTCACHE", kIndexPage},
      {"http://vorn.tallick/preferences", kPreferencesPage},
      {"http://VORN.Tallick/preferences", kPreferencesPage},
      {"http://vorn.tallick/pageinfo?object=255",
       std::string(kOK) + "<HTML><TITLE>Cache Info For 255</TITLE><BODY><plaintext>"
                          "INVALID object ID FF (255)\n"},
      {"http://vorn.tallick/pageinfo?object=-2",
       std::string(kOK) + "<HTML><TITLE>Cache Info For -2</TITLE><BODY><plaintext>"
                          "INVALID object ID FFFFFFFE (-2)\n"},
      {"http://vorn.tallick/testerror", kTestErrorList},
      {"http://vorn.tallick/testerror?error=NoSuchErr", kTestErrorList},
      {"http://vorn.tallick/sendpage?url=http://a.example/x", NotCachedPage("http://a.example/x")},
      {"http://vorn.tallick/sendpage?url=", ""},
      {"http://vorn.tallick/dump?url=", ""},
      {"http://vorn.tallick/dump?url=http://a.example/x", ""},
      {"http://vorn.tallick/networkdump",
       "HTTP/1.0 400 Bad\r\n\r\n<HTML><BODY>You need to specify a url to the 'networkdump' "
       "command. For example, 'networkdump?url=www.example.com'."},
      {"http://vorn.tallick/networkdump?url=http://nowhere.com/",
       "HTTP/1.0 503 Bad\r\n\r\n<HTML><BODY>The host '<B>nowhere.com</B>' does not have a "
       "valid IP address."},
      // A host that contains the command host but none of its forms.
      {"http://xvorn.tallick/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.reply, OverTcp(Get(c.url)));
  }
}

TEST_F(CCommandPageTest, TestErrorPagesComeFromTheErrorPageMaker) {
  const struct {
    const char* name;
    int error;
  } cases[] = {{"NetworkConnectionErr", 1110}, {"ProxyHostUnavailable", 1116},
               {"DNSUnavailableErr", 1114},    {"DNSUnknownHostErr", 1115},
               {"ConnectionRefusedErr", 1111}, {"ServerBusyErr", 1117},
               {"InvalidHTTPRequestErr", 1800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text comes from the same maker that the page uses, so this test pins the
    // mapping from name to error number and the arguments, not the wording of the error pages.
    CBuffer* chain = MakeErrorResponse(CParsedURL("http://www.example.com/"), c.error, "", 0);
    const std::string expected = ChainTextForTesting(chain);
    ReleaseChain(chain);
    EXPECT_EQ(expected, Command(std::string("testerror?error=") + c.name));
  }
  // The same command in memory and over a connection must give equal bytes, which shows that
  // Dispatch adds nothing of its own for a permitted peer.
  EXPECT_EQ(Command("testerror?error=DNSUnknownHostErr"),
            OverTcp(Get("http://vorn.tallick/testerror?error=DNSUnknownHostErr")));
}

TEST_F(CCommandPageTest, NetworkDumpRelaysTheRawReplyOrSaysWhyNot) {
  uint16_t closed_port = 0;
  {
    // The origin lives just long enough to lend its port number. After the block nothing listens
    // there, so the connection attempt fails.
    net_test::CFakeOrigin gone;
    closed_port = gone.Port();
  }
  EXPECT_EQ(
      "HTTP/1.0 503 Bad\r\n\r\n<HTML><BODY>Couldn't connect to host '<B>closed.org</B>' on "
      "port <B>" +
          std::to_string(closed_port) + "</B>.",
      OverTcp(Get("http://vorn.tallick/networkdump?url=http://closed.org:" +
                  std::to_string(closed_port) + "/")));

  net_test::CFakeOrigin origin;
  const std::string reply = "HTTP/1.0 200 OK\r\nSet-Cookie: a=b\r\n\r\n<script>raw</script>";
  origin.Serve(reply);
  // The origin's reply follows "<plaintext>" byte for byte. Unlike dump, networkdump leaves the
  // Set-Cookie value as it came.
  EXPECT_EQ(std::string(kOK) + "<plaintext>" + reply,
            OverTcp(Get("http://vorn.tallick/networkdump?url=http://live.org:" +
                        std::to_string(origin.Port()) + "/a/b?c")));
  // Join waits until the origin has finished, so m_request is complete before it is compared. The
  // first "?" of the command URL starts the query; the second belongs to the value and reaches the
  // origin as "/a/b?c".
  origin.Join();
  EXPECT_EQ("GET /a/b?c HTTP/1.0\r\n\r\n", origin.m_request);
}

// In "it''s,b" the first quote opens and the second closes again, so the comma after "s" stands
// outside quotes and the value is "its". In "furl=inside" the key matches in the middle of a word,
// because no separator is required before it.
TEST_F(CCommandPageTest, QueryValues) {
  const struct {
    const char* query;
    const char* key;
    const char* value;
  } cases[] = {
      {"url='a,b'", "url", "a,b"},
      {"url=x,y", "url", "x"},
      {"filter=html,dump=true,index=15", "index", "15"},
      {"filter=html,dump=true", "dump", "true"},
      {"furl=inside,url=outside", "url", "inside"},  // the first "url=" anywhere
      {"url=it''s,b", "url", "its"},
      {"url='a,b", "url", "a,b"},  // an open quote runs to the end
      {"a=1", "url", ""},
      {"", "url", ""},
      {"url=", "url", ""},
      {"URL=x", "url", ""},  // keys count case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    CChainStream out;
    CCommandPage page(CommandHost, 80, (std::string("x?") + c.query).c_str(), &out);
    // "x" is no command, so this writes the index, a page that needs no records. GetQueryValue has
    // nothing to search until a page has been written, so this call must come first.
    RunOnStoreThreads({[&] { page.WritePageForTesting(); }});  // splits the query
    EXPECT_STREQ(c.value, page.GetQueryValue(c.key));
  }
}

class CCommandListingTest : public CCommandPageTest {
 protected:
  // 40 HTML pages with a GIF after every fourth; HTML page n (from 1) is
  // titled "html n".
  void SetUp() override {
    // Add needs the open database, so the base SetUp runs before the pages are built.
    CCommandPageTest::SetUp();
    std::vector<Page> pages;
    for (int n = 1; n <= 40; ++n) {
      pages.push_back(HtmlPage("http://h" + std::to_string(n) + ".example/p.html",
                               "html " + std::to_string(n), "x"));
      // True for n = 4, 8 and so on up to 40, which gives 10 GIFs and 50 records in all. The
      // paging numbers in the tests follow from these counts.
      if (n % 4 == 0) {
        Page gif;
        gif.url = "http://img.example/" + std::to_string(n) + ".gif";
        gif.title = "";
        gif.type = kContentGIF;
        gif.content = Stored("Content-Type: image/gif\r\n", "GIF89a");
        pages.push_back(gif);
      }
    }
    Add(pages);
  }
};

TEST_F(CCommandListingTest, HtmlPagesFromIndexWithPreviousAndNext) {
  // Index 15 skips 15 matching records, so the page shows numbers 16 to 30. [Previous] leads to 15
  // - 15 = 0 and [Next] to 15 + 15 = 30. GIFs do not use up numbers under this filter, so number
  // and title stay equal.
  const std::string page = Command("listcache?filter=html,index=15");
  EXPECT_EQ(15u, Count(page, "<dt>"));
  EXPECT_NE(std::string::npos, page.find("<b>16. html 16</b>"));
  EXPECT_NE(std::string::npos, page.find("<b>30. html 30</b>"));
  EXPECT_EQ(std::string::npos, page.find("html 31</b>"));
  EXPECT_EQ(std::string::npos, page.find(".gif"));
  EXPECT_NE(std::string::npos,
            page.find("<P ALIGN=CENTER><B>"
                      "<A href=http://vorn.tallick/listcache?index=0,filter=html,sortby=ALL>"
                      "[Previous]</A> | "
                      "<A href=http://vorn.tallick/listcache?index=30,filter=html,sortby=ALL>"
                      "[Next]</A></B></P></small></DL></BODY></HTML>"));

  // The last page: no [Next]; the whole cache counts the GIFs too.
  const std::string last = Command("listcache?filter=all,index=45");
  // Of 50 records, the 5 from index 45 on are left, fewer than a full page of 15, so [Next] is
  // absent and [Previous] leads to 45 - 15 = 30.
  EXPECT_EQ(5u, Count(last, "<dt>"));
  EXPECT_NE(std::string::npos,
            last.find("<P ALIGN=CENTER><B><A href=http://vorn.tallick/listcache?index=30,"
                      "filter=all,sortby=ALL>[Previous]</A></B></P>"));

  // Bad indexes count as 0: the first page, without [Previous].
  for (const char* bad : {"-15", "abc", ""}) {
    SCOPED_TRACE(bad);
    const std::string first = Command(std::string("listcache?filter=html,index=") + bad);
    EXPECT_NE(std::string::npos, first.find("<b>1. html 1</b>"));
    EXPECT_EQ(std::string::npos, first.find("[Previous]"));
  }
}

// The active sort is plain text and the other three are links. A missing or unknown sort counts as
// none, which the paging links spell "ALL". The sort links carry no index, so choosing another
// order starts again at the first entry.
TEST_F(CCommandListingTest, SortLinksForEachActiveSort) {
  const std::string head =
      "HTTP/1.0 200 OK\r\n\r\n<HTML><BODY><H1 align=center><U>Cache List</U></H1>"
      "<center><small><B>Sort by:</B> ";
  const std::string none =
      "<A href=http://vorn.tallick/listcache?filter=html,sortby=ALL,dump=false>[None]</A>";
  const std::string last =
      ", <A href=http://vorn.tallick/listcache?filter=html,sortby=lastaccess,dump=false>"
      "[Last Accessed]</A>";
  const std::string hits =
      ", <A href=http://vorn.tallick/listcache?filter=html,sortby=hitcount,dump=false>"
      "[Hit Count]</A>";
  const std::string expires =
      ", <A href=http://vorn.tallick/listcache?filter=html,sortby=cacheexpires,dump=false>"
      "[Cache Expires]</A>";
  const struct {
    const char* sortby;
    std::string choices;
    const char* paging;
  } cases[] = {
      {"", "[None]" + last + hits + expires, "ALL"},
      {"bogus", "[None]" + last + hits + expires, "ALL"},
      {"lastaccess", none + ", [Last Accessed]" + hits + expires, "lastaccess"},
      {"hitcount", none + last + ", [Hit Count]" + expires, "hitcount"},
      {"cacheexpires", none + last + hits + ", [Cache Expires]", "cacheexpires"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sortby);
    const std::string page =
        Command(std::string("listcache?filter=html,sortby=") + c.sortby + ",dump=false");
    const std::string expected =
        head + c.choices + "</small></center><small><center><b>Current Time: </b>";
    // Just the start is compared, because the current time follows and differs from run to run.
    EXPECT_EQ(expected, page.substr(0, expected.size()));
    EXPECT_EQ(15u, Count(page, "<dt>"));
    EXPECT_NE(std::string::npos, page.find(std::string("listcache?index=15,filter=html,sortby=") +
                                           c.paging + ">[Next]"));
  }
}

TEST_F(CCommandPageTest, ListingEntryWithDumpLinkAndInvalidMark) {
  Page page = HtmlPage("http://www.site.example:8080/a/b.html?q=1", "", "body");
  page.hits = 3;
  page.last_access = 900000000;
  page.expiry = 900086400;
  page.valid = false;
  Add({page});
  const std::string text = Command("listcache?filter=all,dump=true");
  uint32_t expiry = 0;
  RunOnStoreThreads({[&] {
    // The expiry is read back from the record, so the expected date follows what the record holds
    // even if that differs from page.expiry.
    COdbRefPtr<CURDatabaseContent> record = m_database->FindPageRecord(page.Key());
    ASSERT_TRUE(record);
    expiry = record->GetExpiryTime();
  }});
  // The object id is the page key as a signed 32-bit number. Keys above 0x7FFFFFFF therefore
  // appear negative, the form that pageinfo also takes.
  const std::string entry =
      "<dt><small><b>1. No Title</b> <a "
      "href=\"http://www.site.example.cache.vorn.tallick:8080/a/b.html?q=1\">"
      "[http://www.site.example:8080/a/b.html?q=1]</a>"
      "<dd><i>4 bytes, 3 hits, expires " +
      LocalDate(expiry) + ", viewed " + LocalDate(900000000) +
      " (CONTENT INVALID), <a href=\"http://vorn.tallick/pageinfo?object=" +
      std::to_string(static_cast<int32_t>(page.Key())) +
      "\">[info]</a>, <a href=\"http://vorn.tallick/dump?url="
      "http://www.site.example:8080/a/b.html?q=1\">[dump]</a></i></small>";
  // With "<DL>" right before the entry and the paging line right after it, the match also proves
  // that the listing holds this entry and no other.
  EXPECT_NE(std::string::npos, text.find("<DL>" + entry + "<P ALIGN=CENTER>")) << text;
}

TEST_F(CCommandPageTest, ReferenceListsAndRavelquistCandidates) {
  std::vector<Page> pages;
  for (int n = 0; n < 4; ++n) {
    Page page = HtmlPage("http://r" + std::to_string(n) + ".example/", "r" + std::to_string(n), "");
    // r0 starts at 0 so that the one Touch below leaves it with a single view, while r1 to r3
    // reach 6. The two lists are told apart by that difference.
    page.hits = n == 0 ? 0 : 5;  // a view makes it 1 or 6
    pages.push_back(page);
  }
  Page gif;
  gif.url = "http://img.example/often.gif";
  gif.type = kContentGIF;
  gif.hits = 9;
  gif.content = Stored("", "GIF89a");
  pages.push_back(gif);
  Add(pages);
  RunOnStoreThreads({[&] {
    for (const Page& page : pages) m_database->FindPageRecord(page.Key())->Touch();
  }});

  const std::string lru = Command("lru");
  const size_t frequent = lru.find("Frequent List<OL>");
  const size_t first = lru.find("</OL>First Time List<OL>");
  // The first list must start right behind the head, at offset 19. Cutting the page at the second
  // heading lets the entries of each list be counted separately.
  ASSERT_EQ(std::string(kOK).size(), frequent);
  ASSERT_NE(std::string::npos, first);
  const std::string frequent_part = lru.substr(frequent, first - frequent);
  const std::string first_part = lru.substr(first);
  // The four are r1, r2, r3 and the GIF. The GIF was touched last and has no title, hence "4. No
  // Title". r0, viewed once, is alone in the other list.
  EXPECT_EQ(4u, Count(frequent_part, "<dt>"));
  EXPECT_NE(std::string::npos, frequent_part.find("<b>4. No Title</b>"));
  EXPECT_EQ(1u, Count(first_part, "<dt>"));
  EXPECT_NE(std::string::npos, first_part.find("<b>1. r0</b>"));
  EXPECT_TRUE(lru.ends_with("</OL></BODY></HTML>"));

  // Candidates: viewed at least four times and HTML, at most "Max Ravelquist" + 1.
  gPreferences->m_maxRavelquist = 1;
  const std::string ravelquist = Command("ravelquist");
  EXPECT_EQ(0u, ravelquist.find(std::string(kOK) + "Pages to Ravelquist:<DL><dt>"));
  // Three HTML pages have enough views, but a limit of 1 lets 1 + 1 = 2 through. The GIF is left
  // out for its type in spite of its 10 views, and r0 for having just one.
  EXPECT_EQ(2u, Count(ravelquist, "<dt>"));
  EXPECT_EQ(std::string::npos, ravelquist.find("often.gif"));
  EXPECT_EQ(std::string::npos, ravelquist.find("r0</b>"));
  EXPECT_TRUE(ravelquist.ends_with("</OL></BODY></HTML>"));
}

TEST_F(CCommandPageTest, SendpageSandboxesTheStoredPageAndHostFormsKeepItsBytes) {
  const std::string stored =
      Stored("Content-Type: text/html\r\nSet-Cookie: id=secret\r\n", "<script>x()</script>");
  Page page = HtmlPage("http://shop.example/cart.html", "Cart", "");
  page.content = stored;
  Add({page});
  // Cutting 17 bytes removes the stored status line, so the policy line can be placed between it
  // and the first stored header. The rest, cookie included, must match the stored bytes.
  const std::string sandboxed =
      "HTTP/1.0 200 OK\r\nContent-Security-Policy: sandbox\r\n" + stored.substr(17);
  EXPECT_EQ(sandboxed, Command("sendpage?url=http://shop.example/cart.html"));
  EXPECT_EQ(sandboxed,
            OverTcp(Get("http://vorn.tallick/sendpage?url=http://shop.example/cart.html")));

  // dump: as text, the cookie hidden.
  EXPECT_EQ(std::string(kOK) +
                "<plaintext>HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                "Set-Cookie: (hidden)\r\nContent-Length: 20\r\n\r\n"
                "<script>x()</script>",
            Command("dump?url=http://shop.example/cart.html"));

  // A record with nothing stored to send: the not-cached page, and no dump.
  Page empty = HtmlPage("http://shop.example/empty.html", "Empty", "");
  // Empty content has no head to send. The record exists all the same, so this case differs from
  // the URL that was never added, yet sendpage answers both with the not-cached page.
  empty.content = "";
  Add({empty});
  EXPECT_EQ(NotCachedPage("http://shop.example/empty.html"),
            Command("sendpage?url=http://shop.example/empty.html"));
  EXPECT_EQ("", Command("dump?url=http://shop.example/empty.html"));

  // The stored-page host form and, without the notice, the framed one.
  std::string plain;
  std::string framed_off;
  RunOnStoreThreads({[&] {
    plain = Write("shop.example.vorn.tallick", 80, "cart.html");
    // The notice is switched off before the second Write, because with it on the ".cache." host
    // gives frames and not the stored bytes. The mixed capitals of that host also show that host
    // forms ignore case.
    gPreferences->m_warnCachedPages = 0;
    framed_off = Write("shop.example.CACHE.Vorn.Tallick", 80, "cart.html");
  }});
  EXPECT_EQ(stored, plain);
  EXPECT_EQ(stored, framed_off);
  // The URL is rebuilt by dropping ".vorn.tallick" from the host. Port 80 is left out of the
  // rebuilt URL; another port stays, as the 8080 in the next test shows.
  EXPECT_EQ(NotCachedPage("http://shop.example/other.html"),
            OverTcp(Get("http://shop.example.vorn.tallick/other.html")));
}

TEST_F(CCommandPageTest, FramedAndNoticePages) {
  std::string framed;
  std::string notice;
  std::string odd_warning;
  RunOnStoreThreads({[&] {
    // No page was added, yet frames and notice are written in full: neither looks in the cache.
    // The first Write relies on m_warnCachedPages still being 1.
    framed = Write("www.site.example.cache.vorn.tallick", 8080, "a/b.html");
    notice = Write("www.site.example.disclaimer.vorn.tallick", 8080, "a/b.html");
    gPreferences->m_warnCachedPages = 2;  // only 1 gives frames
    // With 2 the page skips the frames and goes straight for the stored response. There is none,
    // so the not-cached page comes out.
    odd_warning = Write("www.site.example.cache.vorn.tallick", 8080, "a/b.html");
  }});
  EXPECT_EQ(std::string(kOK) +
                "<html><FRAMESET ROWS=\"50,*\">"
                "<FRAME SRC=\"http://www.site.example.disclaimer.vorn.tallick:8080/a/b.html\" "
                "NAME=\"cache\" SCROLLING=\"NO\" NORESIZE>"
                "<FRAME SRC=\"http://www.site.example.vorn.tallick:8080/a/b.html\" NAME=\"page\">"
                "</FRAMESET></html>",
            framed);
  EXPECT_EQ(std::string(kOK) +
                "<HTML><BODY><FONT SIZE=2>This page came from the Vorn Tallick cache and may not "
                "be the latest version. Click <A HREF=\"http://www.site.example:8080/a/b.html\" "
                "TARGET=\"_top\">[HERE]</A> to get the latest version.</FONT></BODY></HTML>",
            notice);
  EXPECT_EQ(NotCachedPage("http://www.site.example:8080/a/b.html"), odd_warning);
}

TEST_F(CCommandPageTest, PageInfoShowsTheRecordDump) {
  Page page = HtmlPage("http://info.example/", "Info", "x");
  Add({page});
  std::string dump;
  RunOnStoreThreads({[&] {
    // Collects the record's own Dump in memory, and the text is copied out before `keep` goes
    // away. Comparing with this leaves the format of the dump free to change without touching the
    // test.
    class CKeep final : public CStreamString {
     public:
      void Open() override {}
    } keep;
    m_database->FindPageRecord(page.Key())->Dump(keep);
    dump = std::string(keep.View());
  }});
  const int32_t key = static_cast<int32_t>(page.Key());
  EXPECT_EQ(std::string(kOK) + "<HTML><TITLE>Cache Info For " + std::to_string(key) +
                "</TITLE><BODY><plaintext>" + dump,
            Command("pageinfo?object=" + std::to_string(key)));
}

// Outside text never reaches a page as markup.
TEST_F(CCommandPageTest, EscapesEverythingFromOutside) {
  // The URL brings a tag, both kinds of quote and a bare "&"; the title brings a tag and a
  // ready-made "&amp;". The expected entry turns the bare "&" into "&amp;" but does not escape the
  // title's entity a second time.
  Page page = HtmlPage("http://evil.example/<script>a'b\"c&d</script>",
                       "<img src=x onerror=alert(1)>&amp;", "x");
  Add({page});
  // The view puts the record into the reference lists; without it the lru case would have no entry
  // to check.
  RunOnStoreThreads({[&] { m_database->FindPageRecord(page.Key())->Touch(); }});
  const struct {
    const char* path;
    const char* must_contain;
  } cases[] = {
      {"listcache?filter=all,dump=true",
       "<b>1. &lt;img src=x onerror=alert(1)&gt;&amp;</b> "
       "<a href=\"http://evil.example.cache.vorn.tallick:80/&lt;script&gt;a&#39;b&quot;c&amp;d"
       "&lt;/script&gt;\">"},
      {"listcache?filter='\"><script>alert(1)</script>',sortby=<x>,dump='\"><b>'",
       "filter=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;,sortby=lastaccess,"
       "dump=&quot;&gt;&lt;b&gt;>"},
      {"lru", "<b>1. &lt;img src=x onerror=alert(1)&gt;&amp;</b>"},
      {"sendpage?url=http://x.example/<script>", "<B>http://x.example/&lt;script&gt;</B>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = Command(c.path);
    EXPECT_NE(std::string::npos, text.find(c.must_contain)) << text;
    const size_t plain = text.find("<plaintext>");
    // Text behind "<plaintext>" is not read as markup, so it is left out of the search. When the
    // tag is absent, `plain` is npos and substr takes the whole page.
    const std::string markup = text.substr(0, plain);
    // The pages write "<b>" themselves, so the value from the query is recognised by the quote
    // that follows it in "<b>'".
    for (const char* raw : {"<script", "<img", "<x>", "<b>'", "'\""}) {
      EXPECT_EQ(std::string::npos, markup.find(raw)) << raw;
    }
  }
  std::string framed;
  // In the host forms the host itself is outside text, so its quote and brackets must come out
  // escaped inside the SRC attribute, just like the path.
  RunOnStoreThreads({[&] { framed = Write("a\"b<c>.cache.vorn.tallick", 80, "<p>"); }});
  EXPECT_NE(std::string::npos,
            framed.find("SRC=\"http://a&quot;b&lt;c&gt;.disclaimer.vorn.tallick:80/&lt;p&gt;\""));
}

// A peer of another user, or one that cannot be looked up, gets the 403.
TEST_F(CCommandPageTest, OnlyTheProgramsOwnUserThroughTheSeam) {
  // Static, because the fake is used as a plain function pointer and so cannot capture locals. The
  // loop sets the three values before each request.
  static uint32_t s_address;
  static uint32_t s_uid;
  static int s_result;
  const auto fake = [](platform::SocketFd, uint32_t* address, uint32_t* uid) {
    *address = s_address;
    *uid = s_uid;
    return s_result;
  };
  platform::ScopedPeerOwnerForTesting seam(fake);
  const uint32_t me = platform::CurrentUserId();
  const struct {
    uint32_t address;
    uint32_t uid;
    int result;
    bool allowed;
  } cases[] = {
      {net_test::kLoopback, me, 0, true},      {0x7F000002, me, 0, true},
      {net_test::kLoopback, me + 1, 0, false}, {0x0A000001, me, 0, false},
      {net_test::kLoopback, me, 2, false},
  };
  for (const auto& c : cases) {
    s_address = c.address;
    s_uid = c.uid;
    s_result = c.result;
    // Covers the bare host, a host form and networkdump, so a refusal has to come before the page
    // is chosen and before any connection goes out.
    for (const char* url : {"http://vorn.tallick/", "http://a.example.cache.vorn.tallick/x",
                            "http://vorn.tallick/networkdump?url=http://live.org:1/"}) {
      SCOPED_TRACE(std::string(url) + " uid " + std::to_string(c.uid));
      const std::string reply = OverTcp(Get(url));
      if (c.allowed) {
        EXPECT_EQ(0u, reply.find("HTTP/1.0 "));
        // An allowed networkdump still fails with a 503, as live.org has nothing on port 1. The
        // check therefore asks for an HTTP reply without a 403 and not for success.
        EXPECT_EQ(std::string::npos, reply.find("403"));
      } else {
        EXPECT_EQ(kCommandForbiddenReply, reply);
      }
    }
  }
  // A stream that is no connection has no peer to trust.
  CChainStream memory;
  RunOnStoreThreads({[&] {
    CCommandPage page(CommandHost, 80, "/", &memory);
    // Dispatch answers the stream's error, not the refusal: writing the 403 succeeded, so the
    // result is 0.
    EXPECT_EQ(0, page.Dispatch());
  }});
  memory.Flush();
  CBuffer* chain = nullptr;
  ASSERT_EQ(0, memory.GetChain(&chain));
  EXPECT_EQ(kCommandForbiddenReply, ChainTextForTesting(chain));
  ReleaseChain(chain);
}

// Appends to `text` and answers false when the file cannot be opened. An empty file gives true and
// adds nothing.
bool ReadFileForTesting(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text->append(buffer, n);
  std::fclose(file);
  return true;
}

// With root, real clients: the owner's gets the pages, one started as
// another user gets the 403 (curl writes the status code).
TEST_F(CCommandPageTest, AnotherUsersClientIsRefused) {
  platform::ScopedTempFolder codes;
  // Changing to another user id takes root, so without it the test counts as skipped and not as
  // passed.
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "needs root to start a client as uid 65534";
  for (const char* url : {"http://vorn.tallick/", "http://a.example.cache.vorn.tallick/x",
                          "http://vorn.tallick/networkdump?url=http://live.org:1/"}) {
    for (bool other_user : {false, true}) {
      SCOPED_TRACE(std::string(url) + (other_user ? " as 65534" : " as owner"));
      std::unique_ptr<CTcpStream> listener(gNetwork->CreateStream(0, 0, platform::kNoSocket));
      listener->SetAddress(net_test::kLoopback, 0);
      ASSERT_EQ(0, listener->Listen(4));
      const std::string proxy = "http://127.0.0.1:" + std::to_string(listener->Port());
      std::vector<std::string> argv;
      if (other_user) {
        // setpriv changes the ids and then runs the rest of the argument list, so these words must
        // come before curl. For the owner the list starts with curl itself.
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
      // The body is thrown away and the status code goes to the error output, which ends up in the
      // code file. With -x curl sends the full URL to the listener and does not look up the host
      // names itself.
      for (const char* arg :
           {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{stderr}%{http_code}", "-x"}) {
        argv.push_back(arg);
      }
      argv.push_back(proxy);
      argv.push_back(url);
      int64_t pid = 0;
      const std::string code_file = codes.Join("code");
      // The client starts before anything accepts. That works because the listener already queues
      // connections, and AcceptWithin then picks this one up.
      ASSERT_EQ(0, platform::StartProcess(argv, code_file, &pid));
      RunOnStoreThreads({[&] {
        std::unique_ptr<CTcpStream> browser(AcceptWithin(*listener));
        ASSERT_NE(nullptr, browser);
        auto parsed = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(browser.get(), 0));
        ASSERT_EQ(0, parsed->Parse());
        Answer(browser.get(), *parsed);
        browser->Shutdown();
      }});
      int status = -1;
      // Waiting for curl's exit ensures that the code file is complete before it is read. Without
      // a fail option curl also exits with 0 on a 403 or 503, so a nonzero status means that the
      // exchange itself failed.
      ASSERT_EQ(0, platform::WaitProcess(pid, &status));
      EXPECT_EQ(0, status);
      std::string code;
      ASSERT_TRUE(ReadFileForTesting(code_file, &code));
      // The owner's networkdump finds nothing listening on port 1.
      const bool dump = std::string(url).find("networkdump") != std::string::npos;
      EXPECT_EQ(other_user ? "403" : dump ? "503" : "200", code);
    }
  }
}

}  // namespace
