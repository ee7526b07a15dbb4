/*
 * Checks the header and content-type tables, the header line and its list, and the byte readers
 * that fill a list from a stream. Most tests are tables of cases. CStreamString plays both ends:
 * it supplies the bytes to the readers and collects what a list writes. Parsed lists are copied
 * into plain LineView values, so that a whole list is compared at once, in order, codes and texts
 * together.
 */
#include "engine/http/http_header_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http/http_header_reader.h"
#include "engine/http/http_header_table.h"

namespace {

struct LineView {
  int32_t code;
  std::string text;
  bool operator==(const LineView&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LineView; a failed comparison then shows codes and quoted texts.
void PrintTo(const LineView& line, std::ostream* os) { *os << "{" << line.code << ", \"" << line.text << "\"}"; }

std::vector<LineView> Lines(const CHTTPHeaderList& list) {
  std::vector<LineView> lines;
  for (CHTTPHeaderLine* line = list.First(); line != nullptr; line = line->NextLine()) {
    // View carries the length with it, so a text with a zero byte inside is copied whole, which
    // the ZeroByte case relies on.
    lines.push_back({line->GetCode(), std::string(line->GetText().View())});
  }
  return lines;
}

TEST(CHTTPHeaderTableTest, NamesAndCodes) {
  struct Case {
    const char* line;
    int32_t code;
  };
  // The near misses pin the exact match: "Hos" and "Hostname" differ from "Host" in length, while
  // "Host " and " Host" show that blanks around a name are not trimmed.
  const Case cases[] = {
      {"Accept: */*", kHeaderAccept},
      {"accept:x", kHeaderAccept},
      {"CONTENT-LENGTH: 5", kHeaderContentLength},
      {"Set-Cookie: a=b", kHeaderSetCookie},
      {"Last checked: x", kHeaderLastChecked},
      {"WWW-Authenticate: Basic", kHeaderWWWAuthenticate},
      {"Refresh", kHeaderRefresh},  // no colon: the whole text is the name
      {"Cache-Control: no-cache", kHeaderOther},
      {"Host : x", kHeaderOther},  // the name is up to the colon
      {"Hostname: x", kHeaderOther},
      {"Hos: x", kHeaderOther},
      {" Host: x", kHeaderOther},
      {"", kHeaderOther},
      {": x", kHeaderOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, LookupHeaderName(c.line, std::char_traits<char>::length(c.line))) << c.line;
  }
  // A literal on purpose of the check: kHeaderCount follows the last row of the enum, so adding or
  // removing a header changes it and this number must change too.
  EXPECT_EQ(21, kHeaderCount);
  EXPECT_STREQ("User-Agent", HeaderName(kHeaderUserAgent));
  EXPECT_EQ(nullptr, HeaderName(kHeaderOther));
}

TEST(CHTTPHeaderTableTest, ContentTypes) {
  struct Case {
    const char* value;
    int32_t code;
  };
  // The whole value has to match, so a parameter or even one trailing blank gives kContentUnknown.
  // Several values may share a code, as text/css does with text/html.
  const Case cases[] = {
      {"text/plain", kContentPlainText},      {"text/html", kContentHTML},
      {"TEXT/CSS", kContentHTML},             {"image/gif", kContentGIF},
      {"image/jpeg", kContentJPEG},           {"image/x-jg", kContentXJG},
      {"application/java-vm", kContentJavaApplet}, {"application/x-javascript", kContentJavaApplet},
      {"application/x-pointplus", kContentJavaApplet}, {"application/octet-stream", kContentOctetStream},
      {"text/html; charset=utf-8", kContentUnknown}, {"text/html ", kContentUnknown},
      {"", kContentUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, ContentTypeOfValue(c.value)) << c.value;
  EXPECT_STREQ("Java Applet", ContentTypeName(kContentJavaApplet));
  EXPECT_STREQ("Octet Stream", ContentTypeName(kContentOctetStream));
  EXPECT_STREQ("Unknown", ContentTypeName(42));
}

TEST(CHTTPHeaderLineTest, ValueSkipsLeadingSpaceOnly) {
  // The blank, tab and blank after the colon are skipped, but the two trailing blanks stay part of
  // the value.
  EXPECT_STREQ("a b  ", CHTTPHeaderLine(kHeaderOther, "X: \t a b  ").Value());
  EXPECT_STREQ("b:c", CHTTPHeaderLine(kHeaderOther, "a:b:c").Value());
  EXPECT_STREQ("", CHTTPHeaderLine(kHeaderOther, "no colon").Value());
}

TEST(CHTTPHeaderListTest, ContentLengthGoesFirstAndKeepsTheOldLine) {
  CHTTPHeaderList list;
  list.AddLine(kHeaderContentLength, "Content-Length: 10");
  list.AddLine(kHeaderOther, "X-A: 1");
  // The new line goes in front of the old one, giving 42, 10, X-A; RemoveCode must then delete two
  // neighbouring lines at the head and still reach the third.
  list.SetContentLength(42);
  EXPECT_EQ((std::vector<LineView>{{kHeaderContentLength, "Content-Length: 42"},
                                   {kHeaderContentLength, "Content-Length: 10"},
                                   {kHeaderOther, "X-A: 1"}}),
            Lines(list));
  EXPECT_EQ(2, list.RemoveCode(kHeaderContentLength));
  CStreamString out;
  EXPECT_EQ(0, list.Write(&out));
  EXPECT_STREQ("X-A: 1\r\n", out.c_str());
}

struct ReadCase {
  const char* name;
  std::string head;
  std::vector<LineView> lines;
  // Shows that the reader takes nothing behind the empty line, where a body would begin.
  std::string rest;  // what the stream still holds afterwards
};

class ReadHeaderLinesTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadHeaderLinesTest, ReadsUpToTheEmptyLine) {
  const ReadCase& c = GetParam();
  // The size is passed along because a C string would end at the zero byte of the ZeroByte case.
  CStreamString stream(c.head.data(), c.head.size());
  CHTTPHeaderList list;
  ReadHeaderLines(&list, &stream);
  EXPECT_EQ(c.lines, Lines(list));
  std::string rest;
  // Drains the stream after the call; GetChar answers a negative number only at the end, so zero
  // bytes and 0xFF would be collected too.
  for (int b = stream.GetChar(); b >= 0; b = stream.GetChar()) rest += static_cast<char>(b);
  EXPECT_EQ(c.rest, rest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadHeaderLinesTest,
    testing::Values(
        ReadCase{"CrLf", "Host: h\r\nX: 1\r\n\r\nbody", {{kHeaderHost, "Host: h"}, {kHeaderOther, "X: 1"}}, "body"},
        ReadCase{"LfOnly", "Host: h\nX: 1\n\nbody", {{kHeaderHost, "Host: h"}, {kHeaderOther, "X: 1"}}, "body"},
        ReadCase{"EndsWithoutEmptyLine", "Host: h\r\nX: 1", {{kHeaderHost, "Host: h"}, {kHeaderOther, "X: 1"}}, ""},
        ReadCase{"Empty", "", {}, ""},
        ReadCase{"OnlyEmptyLine", "\r\nrest", {}, "rest"},
        ReadCase{"ContinuationIsItsOwnLine", "Server: a\r\n  b\r\n\r\n",
                 {{kHeaderServer, "Server: a"}, {kHeaderOther, "  b"}}, ""},
        // 0xFF is data, not the end of the stream.
        ReadCase{"ByteFFIsData", "X: \xFF\xFFz\r\nHost: h\r\n\r\n",
                 {{kHeaderOther, "X: \xFF\xFFz"}, {kHeaderHost, "Host: h"}}, ""},
        // A bare CR takes the byte after it.
        ReadCase{"BareCr", "X: 1\rHost: h\r\n\r\n", {{kHeaderOther, "X: 1"}, {kHeaderOther, "ost: h"}}, ""},
        ReadCase{"ZeroByte", std::string("X: a\0b\r\n\r\n", 10), {{kHeaderOther, std::string("X: a\0b", 6)}}, ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ReadHeaderTokenTest, StopsAtBlankCrLfOrEndAndPutsItBack) {
  CStreamString stream("GET /a\xFF HTTP/1.0\r\n");
  CStreamString token;
  EXPECT_EQ(' ', ReadHeaderToken(&token, &stream));
  EXPECT_STREQ("GET", token.c_str());
  // The blank that ended the token is still in the stream and has to be taken by the caller;
  // otherwise the next ReadHeaderToken would stop on it at once with an empty token.
  EXPECT_EQ(' ', stream.GetChar());
  token = "";
  EXPECT_EQ(' ', ReadHeaderToken(&token, &stream));
  EXPECT_STREQ("/a\xFF", token.c_str());
  stream.GetChar();
  token = "";
  EXPECT_EQ('\r', ReadHeaderToken(&token, &stream));
  EXPECT_STREQ("HTTP/1.0", token.c_str());
  CStreamString line;
  // The CR put back by the last token ends this line at once, and the LF goes with it, so the text
  // is empty and the stream is at its end.
  EXPECT_EQ('\r', ReadHeaderLine(&line, &stream));
  EXPECT_STREQ("", line.c_str());
  EXPECT_EQ(-1, ReadHeaderToken(&token, &stream));
}

}  // namespace
