#include "engine/http/parsed_url.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/crc32.h"

namespace {

struct UrlCase {
  const char* text;
  const char* canonical;
  const char* host;
  const char* path;
  int32_t scheme;
  uint16_t port;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class CParsedURLTest : public testing::TestWithParam<UrlCase> {};

TEST_P(CParsedURLTest, SplitsAndCanonicalises) {
  const UrlCase& c = GetParam();
  CParsedURL url(c.text);
  EXPECT_STREQ(c.canonical, url.GetCanonical());
  EXPECT_STREQ(c.host, url.GetHost());
  EXPECT_STREQ(c.path, url.GetPath());
  EXPECT_EQ(c.scheme, url.GetScheme());
  EXPECT_EQ(c.port, url.GetPort());
  EXPECT_EQ(Crc32String(c.canonical), url.GetKey());
}

const std::string kLongPath = "/" + std::string(300, 'p');

INSTANTIATE_TEST_SUITE_P(
    Table, CParsedURLTest,
    testing::Values(
        UrlCase{"http://WWW.Example.COM/Index.HTML", "http://www.example.com/Index.HTML", "WWW.Example.COM",
                "/Index.HTML", 1, 80},
        UrlCase{"www.example.com", "http://www.example.com/", "www.example.com", "/", 1, 80},
        UrlCase{"http://host:80/a", "http://host/a", "host", "/a", 1, 80},
        UrlCase{"http://host:8080/a", "http://host:8080/a", "host", "/a", 1, 8080},
        UrlCase{"http://host:0080/", "http://host/", "host", "/", 1, 80},
        UrlCase{"http://host:/x", "http://host/x", "host", "/x", 1, 80},
        UrlCase{"http://host:0/x", "http://host/x", "host", "/x", 1, 80},
        UrlCase{"http://user:secret@Host.org/p", "http://host.org/p", "Host.org", "/p", 1, 80},
        UrlCase{"http://a@b@host/p", "http://host/p", "host", "/p", 1, 80},
        UrlCase{"HTTP://host/", "HTTP://host/", "host", "/", 1, 80},
        UrlCase{"ftp://files.org/pub", "ftp://files.org/pub", "files.org", "/pub", 2, 21},
        UrlCase{"ftp://files.org:21/pub", "ftp://files.org/pub", "files.org", "/pub", 2, 21},
        UrlCase{"gopher://g.org/1", "gopher://g.org/1", "g.org", "/1", 3, 0},
        UrlCase{"gopher://g.org:70/1", "gopher://g.org:70/1", "g.org", "/1", 3, 70},
        UrlCase{"http://host/a b c", "http://host/a", "host", "/a", 1, 80},
        UrlCase{"http://host/a\tb", "http://host/a", "host", "/a", 1, 80},
        UrlCase{"proxy.example.net:2400", "http://proxy.example.net:2400/", "proxy.example.net", "/", 1, 2400},
        UrlCase{"http://host/p?q=1#f", "http://host/p?q=1#f", "host", "/p?q=1#f", 1, 80},
        UrlCase{"/relative/path", "http:///relative/path", "", "/relative/path", 1, 80},
        UrlCase{"", "http:///", "", "/", 1, 80},
        // A "?" ends the host as a "/" does.
        UrlCase{"http://host?q", "http://host/?q", "host", "/?q", 1, 80},
        UrlCase{"http://host:8080?q", "http://host:8080/?q", "host", "/?q", 1, 8080},
        UrlCase{"http://host?a@b", "http://host/?a@b", "host", "/?a@b", 1, 80},
        // https is not http: never fetched in clear on port 80.
        UrlCase{"https://bank.example/login", "https://bank.example/login", "bank.example", "/login", 3, 0},
        UrlCase{"HTTPS://bank.example/", "HTTPS://bank.example/", "bank.example", "/", 3, 0},
        UrlCase{"httpx://h/", "httpx://h/", "h", "/", 3, 0},
        // A port that is not a port makes the URL invalid, keeping its text.
        UrlCase{"http://host:65616/", "http://host:65616/", "host", "/", 3, 0},
        UrlCase{"http://host:99999999999999999999/", "http://host:99999999999999999999/", "host", "/", 3, 0},
        UrlCase{"http://host:8o/", "http://host:8o/", "host", "/", 3, 0},
        UrlCase{"http://host:-1/", "http://host:-1/", "host", "/", 3, 0},
        UrlCase{"http://host:65535/", "http://host:65535/", "host", "/", 1, 65535}));

TEST(CParsedURLKeyTest, SpellingsOfOneURLShareAKey) {
  EXPECT_EQ(CParsedURL("http://host/").GetKey(), CParsedURL("http://HOST:80").GetKey());
  EXPECT_EQ(CParsedURL("http://host/").GetKey(), CParsedURL("host").GetKey());
  EXPECT_NE(CParsedURL("http://host/").GetKey(), CParsedURL("HTTP://host/").GetKey());
  EXPECT_NE(CParsedURL("http://host/").GetKey(), CParsedURL("http://host/A").GetKey());
  // Regression: an unchecked 16-bit port wrapped 65616 to 80 and aliased "http://host/".
  EXPECT_NE(CParsedURL("http://host/").GetKey(), CParsedURL("http://host:65616/").GetKey());
}

TEST(CParsedURLStateTest, EmptyObjectHasNoText) {
  CParsedURL url;
  EXPECT_STREQ("", url.GetCanonical());
  EXPECT_STREQ("", url.GetHost());
  EXPECT_STREQ("", url.GetPath());
  EXPECT_EQ(3, url.GetScheme());
  EXPECT_EQ(0, url.GetPort());
  EXPECT_NE(0u, url.GetKey());
  url.Parse("host/x");
  url.Parse(nullptr);
  EXPECT_STREQ("", url.GetCanonical());
  EXPECT_EQ(3, url.GetScheme());
}

TEST(CParsedURLStateTest, LongURLsAndCopies) {
  const std::string text = "http://Host.example" + kLongPath;
  CParsedURL url(text.c_str());
  EXPECT_EQ("http://host.example" + kLongPath, url.GetCanonical());
  EXPECT_EQ(kLongPath, url.GetPath());

  CParsedURL copy(url);
  EXPECT_STREQ(url.GetCanonical(), copy.GetCanonical());
  EXPECT_STREQ("Host.example", copy.GetHost());
  EXPECT_EQ(url.GetKey(), copy.GetKey());
  CParsedURL& alias = copy;
  copy = alias;  // self-assignment changes nothing
  EXPECT_EQ(kLongPath, copy.GetPath());

  CParsedURL small("ftp://f.org/x");
  small = url;  // short to long
  EXPECT_EQ(kLongPath, small.GetPath());
  url = CParsedURL("h:81");  // long to short
  EXPECT_STREQ("http://h:81/", url.GetCanonical());
  EXPECT_EQ(81, url.GetPort());
  EXPECT_EQ(1, url.GetScheme());
}

TEST(CParsedURLStateTest, ParsesItsOwnTexts) {
  for (const std::string& text : {std::string("Host/p"), "http://Host.example" + kLongPath}) {
    CParsedURL url(text.c_str());
    const std::string canonical = url.GetCanonical();
    url.Parse(url.GetCanonical());
    EXPECT_EQ(canonical, url.GetCanonical());
    url.Parse(url.GetHost());
    EXPECT_STREQ("host", std::string(url.GetCanonical()).substr(7, 4).c_str());
  }
}

TEST(CParsedURLStateTest, HeapObjectsComeAndGo) {
  std::unique_ptr<CParsedURL> urls[60];
  for (auto& url : urls) url = std::make_unique<CParsedURL>("http://link.example/page");
  for (auto& url : urls) EXPECT_STREQ("/page", url->GetPath());
  for (auto& url : urls) url.reset();
  auto again = std::make_unique<CParsedURL>("x.org");
  EXPECT_STREQ("http://x.org/", again->GetCanonical());
}

}  // namespace
