/*
 * Feeds literal texts to the proxy and preference functions and compares the results exactly. The
 * tables pair each input with its expected outputs, and the messages name the failing row. The
 * single-line functions are tested apart from ReadPrefString and ReadPrefInt, which add the line
 * splitting and the choice of the last match.
 */
#include "setuptool/proxy_text.h"

#include <gtest/gtest.h>

namespace {

// Both outputs are checked in every row, since the former http proxy cannot be read back from the
// rewritten text.
TEST(ProxyTextTest, RewriteProxyServerSendsHttpToTheLocalEntry) {
  struct Case {
    const char* former;
    const char* rewritten;
    const char* former_http;
  } cases[] = {
      {"proxy.corp:8080",
       "ftp=proxy.corp:8080;gopher=proxy.corp:8080;http=127.0.0.1:2400;"
       "https=proxy.corp:8080",
       "proxy.corp:8080"},
      {"ftp=f:21;http=h:80;https=s:443", "ftp=f:21;http=127.0.0.1:2400;https=s:443", "h:80"},
      {"", "http=127.0.0.1:2400", ""},
      {"ftp=f:21;http=h:80", "ftp=f:21;http=127.0.0.1:2400", "h:80"},
      {"http=h:80", "http=127.0.0.1:2400", "h:80"},
      // "https=" is not the http entry.
      {"https=s:443", "ftp=https=s:443;gopher=https=s:443;http=127.0.0.1:2400;https=https=s:443",
       "https=s:443"},
  };
  for (const Case& c : cases) {
    std::string out;
    std::string former_http;
    RewriteProxyServer(c.former, "http=127.0.0.1:2400", &out, &former_http);
    EXPECT_EQ(c.rewritten, out) << c.former;
    EXPECT_EQ(c.former_http, former_http) << c.former;
  }
}

TEST(ProxyTextTest, HttpEntryAndHostPort) {
  std::string value;
  EXPECT_TRUE(FindHttpEntry("ftp=a:1;http=127.0.0.1:2400;https=b:2", &value));
  EXPECT_EQ("127.0.0.1:2400", value);
  EXPECT_FALSE(FindHttpEntry("proxy:8080", &value));
  std::string host;
  std::string port;
  EXPECT_TRUE(SplitHostPort("h:80", &host, &port));
  EXPECT_EQ("h", host);
  EXPECT_EQ("80", port);
  EXPECT_FALSE(SplitHostPort("h", &host, &port));
  // Parsing skips the blank and stops at ")", so the closing characters of a preference line need
  // not be cut off first.
  EXPECT_EQ(2400, ParseInt(" 2400);"));
  EXPECT_EQ(-3, ParseInt("-3"));
  // Text without leading digits gives 0, which a caller cannot tell from a real "0".
  EXPECT_EQ(0, ParseInt("x1"));
  // Twenty nines exceed even long long, so this holds only if the clamp works inside the digit
  // loop.
  EXPECT_EQ(2147483647, ParseInt("99999999999999999999"));
}

TEST(ProxyTextTest, PrefLinesDropTheirLineEndsBeforeTheValueIsTaken) {
  struct Case {
    const char* line;
    bool has_string;
    const char* string_value;
    // True in each row where has_string is, because a string separator contains the number
    // separator; the number is then 0, as the value begins with a quote.
    bool has_int;
    int int_value;
  } cases[] = {
      {"user_pref(\"network.proxy.http\", \"proxy.corp\");", true, "proxy.corp", true, 0},
      {"user_pref(\"network.proxy.http_port\", 8080);", false, "", true, 8080},
      // No separator: nothing is read, never a value from a wrong place.
      {"user_pref(\"network.proxy.http\",\"x\");", false, "", false, 0},
      {"", false, "", false, 0},
      // Too short for its closing characters: an empty value, the separator
      // itself is never cut into.
      {"\", \"x", true, "", true, 0},
  };
  for (const Case& c : cases) {
    // A marker that no row expects, so a function that answers true without writing the value is
    // caught.
    std::string text = "<unset>";
    EXPECT_EQ(c.has_string, PrefLineString(c.line, &text)) << c.line;
    if (c.has_string) {
      EXPECT_EQ(c.string_value, text) << c.line;
    }
    // Several rows expect 0, so starting from 0 would hide a value that was never written.
    int number = -1;
    EXPECT_EQ(c.has_int, PrefLineInt(c.line, &number)) << c.line;
    if (c.has_int) {
      EXPECT_EQ(c.int_value, number) << c.line;
    }
  }
}

// The host was read from the http_port line, CR LF left a stray quote, and
// long lines were read as two.
TEST(ProxyTextTest, ReadPrefTakesTheLastMatchingLineOfAnyEnding) {
  std::string long_host(400, 'h');
  struct Case {
    const char* name;
    std::string contents;
    // The pattern ends with the quote that closes the name. Without it, "network.proxy.http" would
    // also match the http_port line.
    const char* pattern;
    bool found;
    std::string value;
  } cases[] = {
      {"LF", "user_pref(\"network.proxy.http\", \"a\");\n", "network.proxy.http\"", true, "a"},
      {"CR LF", "user_pref(\"network.proxy.http\", \"a\");\r\n", "network.proxy.http\"", true, "a"},
      {"last line without LF", "x\nuser_pref(\"network.proxy.http\", \"a\");",
       "network.proxy.http\"", true, "a"},
      {"the later of two",
       "user_pref(\"network.proxy.http\", \"a\");\n"
       "user_pref(\"network.proxy.http\", \"b\");\n",
       "network.proxy.http\"", true, "b"},
      {"a 400-character line read whole",
       "user_pref(\"network.proxy.http\", \"" + long_host + "\");\n", "network.proxy.http\"", true,
       long_host},
      // The http_port line after the http line does not hide the host.
      {"host pattern skips the port line",
       std::string("user_pref(\"network.proxy.http\", \"a\");\n") +
           "user_pref(\"network.proxy.http_port\", 80);\n",
       "network.proxy.http\"", true, "a"},
      {"no match", "user_pref(\"other\", \"a\");\n", "network.proxy.http\"", false, ""},
  };
  for (const Case& c : cases) {
    // New for each row, so the row without a match also shows that the value stays untouched.
    std::string value;
    EXPECT_EQ(c.found, ReadPrefString(c.contents, c.pattern, &value)) << c.name;
    EXPECT_EQ(c.value, value) << c.name;
  }
  int port = 0;
  // The first line ends in CR LF and the last has no line end; both match, and the later 3128
  // replaces 80.
  EXPECT_TRUE(
      ReadPrefInt("user_pref(\"network.proxy.http_port\", 80);\r\n"
                  "user_pref(\"network.proxy.http_port\", 3128);",
                  "network.proxy.http_port", &port));
  EXPECT_EQ(3128, port);
}

TEST(ProxyTextTest, SplitPrefLinesKeepsEmptyLinesAndDropsEnds) {
  // The first line is "a\r" up to the LF at 2 and loses its CR, the LF at 3 closes an empty line,
  // and "b" runs to the end of the text.
  std::vector<std::string_view> lines = SplitPrefLines("a\r\n\nb");
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("a", lines[0]);
  EXPECT_EQ("", lines[1]);
  EXPECT_EQ("b", lines[2]);
  // An empty text has no lines at all, not one empty line.
  EXPECT_TRUE(SplitPrefLines("").empty());
}

}  // namespace
