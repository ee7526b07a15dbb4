/*
 * Runs small pages through the scanner and compares what its slots receive with expected lists. A
 * recording subclass supplies the page's URL and stores titles, canonical URLs and meta pairs as
 * strings, while its Scan helper cuts the page into blocks of a chosen size. Many cases run at
 * more than one block size, since the result must not depend on where a block ends. A fresh
 * scanner is used for each case, because its CRC, its state and its sets of reported URLs carry
 * over from one feed to the next.
 */
#include "engine/html/html_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/crc32.h"

namespace {

// Has a port, a folder and a file name, so a lost port, a lost folder or a file name kept by
// mistake each shows up in the resolved text.
constexpr char kPage[] = "http://h:8080/dir/p.html";

// Records what the scanner reports, as canonical texts.
class CRecordingScanner : public CHTMLScanner {
 public:
  explicit CRecordingScanner(uint32_t images = 1, uint32_t links = 1, std::string base = kPage)
      : CHTMLScanner(images, links), m_base(std::move(base)) {}

  // Feeds `page` in blocks of `block` bytes.
  CRecordingScanner& Scan(const std::string& page, size_t block = 1460) {
    // An empty page makes no call to Feed at all. The cast is needed only to build the buffer; the
    // scanner reads the bytes through const pointers.
    for (size_t at = 0; at < page.size(); at += block) {
      CBuffer segment(const_cast<char*>(page.data() + at),
                      static_cast<uint32_t>(std::min(block, page.size() - at)));
      Feed(&segment);
    }
    // Returning the scanner lets a test read a result from a temporary within the same expression.
    return *this;
  }

  std::vector<std::string> m_titles;
  // The base class has private flags with the names m_images and m_links; these lists are separate
  // members that hide them.
  std::vector<std::string> m_images;
  std::vector<std::string> m_links;
  std::vector<std::pair<std::string, std::string>> m_metas;
  int m_baseReads = 0;

 protected:
  void OnTitle(const char* title) override { m_titles.emplace_back(title); }
  const char* GetBaseURL() override {
    // Counts the calls, so that a test can check that the base URL is asked for just once.
    ++m_baseReads;
    return m_base.c_str();
  }
  void OnInlineImage(std::unique_ptr<CParsedURL> url) override {
    // The URL is destroyed when the slot returns, so only a copy of its text is kept.
    m_images.emplace_back(url->GetCanonical());
  }
  void OnLink(std::unique_ptr<CParsedURL> url) override {
    m_links.emplace_back(url->GetCanonical());
  }
  void OnMeta(const char* http_equiv, const char* content) override {
    m_metas.emplace_back(http_equiv, content);
  }

 private:
  std::string m_base;
};

using Texts = std::vector<std::string>;

// Covers the text in a single update, the reference for a scanner that reaches the same register
// in many small ones.
uint32_t CrcOf(const std::string& text) {
  return Crc32Update(kCrc32Start, text.data(), text.size());
}

TEST(CHTMLScannerTest, TitleInAnyCaseAndTheLastOneWins) {
  // Regression: the title state kept the tag buffer, so every title began with "title".
  struct Case {
    const char* page;
    Texts titles;
  };
  // The first "<" after the title tag ends the title whatever tag it opens, so "A<b>B" gives "A".
  // A title that meets no "<" is not reported, and "title " with a blank fails the exact
  // comparison.
  const Case cases[] = {
      {"<TITLE>One</TITLE>", {"One"}},
      {"<head><TiTlE> Two words </tItLe></head>", {" Two words "}},
      {"<title>First</title><p>x</p><title>Second</title>", {"First", "Second"}},
      {"<title>A<b>B</b></title>", {"A"}},
      {"<title>never ended", {}},
      {"<title >spaced</title>", {}},  // not the title tag
  };
  for (const Case& c : cases) {
    for (size_t block : {size_t{1460}, size_t{1}}) {
      EXPECT_EQ(c.titles, CRecordingScanner().Scan(c.page, block).m_titles)
          << c.page << " " << block;
    }
  }
  // A long title is cut to the buffer.
  CRecordingScanner scanner;
  // Of the 600 letters, 510 are stored and the other 90 are read and dropped.
  scanner.Scan("<title>" + std::string(600, 't') + "</title>");
  EXPECT_EQ(Texts{std::string(CHTMLScanner::kTagBufferSize, 't')}, scanner.m_titles);
}

TEST(CHTMLScannerTest, LinksResolveAgainstThePage) {
  // Regression: "/x" lost the page's port, "x.js" became a host, and "mailto:" or "https:" texts
  // became relative paths under the page.
  struct Case {
    const char* tag;
    Texts links;
  };
  const Case cases[] = {
      {"<a href=\"/x.html#f\">", {"http://h:8080/x.html"}},
      {"<a href=\"y.html\">", {"http://h:8080/dir/y.html"}},
      {"<a href=x.js>", {"http://h:8080/dir/x.js"}},
      {"<a href=\"a\">", {"http://h:8080/dir/a"}},
      {"<a href=\"sub/../z.html\">", {"http://h:8080/dir/sub/../z.html"}},
      {"<a href=\"?q=1\">", {"http://h:8080/dir/?q=1"}},
      {"<a href=\"http://Other.Example/Z\">", {"http://other.example/Z"}},
      {"<a href=\"//cdn.example/lib.js\">", {"http://cdn.example/lib.js"}},
      {"<a href=\"https://s.example/x\">", {}},
      {"<a href=\"mailto:me@h\">", {}},
      {"<a href=\"javascript:go()\">", {}},
      {"<a href=\"ftp://f.example/x\">", {}},
      {"<a href=\"svn+ssh://s/x\">", {}},
      {"<a href=\"http:/x\">", {}},
      {"<a href=\"http://h:99999/\">", {}},
      {"<a href=\"#top\">", {}},
      {"<a href=\"\">", {}},
      {"<a name=\"here\">", {}},
      // Attribute syntax.
      {"<A HREF = 'q.html'>", {"http://h:8080/dir/q.html"}},
      {"<a title=\"Joe's page\" href=\"j.html\">", {"http://h:8080/dir/j.html"}},
      {"<a href=\" pad.html \">", {"http://h:8080/dir/pad.html"}},
      {"<a hrefx=\"no.html\" href=\"yes.html\">", {"http://h:8080/dir/yes.html"}},
      {"<abbr href=\"no.html\">", {}},
  };
  for (const Case& c : cases) {
    // A new scanner for each row, since a URL already in the link set would be dropped and the row
    // would seem to fail.
    CRecordingScanner scanner;
    EXPECT_EQ(c.links, scanner.Scan(c.tag).m_links) << c.tag;
    EXPECT_EQ(Texts{}, scanner.m_images) << c.tag;
  }

  // On a page at the default port, with no path.
  EXPECT_EQ((Texts{"http://h/x", "http://h/y"}),
            CRecordingScanner(1, 1, "HTTP://H").Scan("<a href=/x><a href=y>").m_links);
  // A page that is not http has nothing to be relative to.
  EXPECT_EQ((Texts{"http://o/"}), CRecordingScanner(1, 1, "ftp://f/d/")
                                      .Scan("<a href=/x><a href=y><a href=http://o/>")
                                      .m_links);
}

TEST(CHTMLScannerTest, EachURLIsReportedOncePerSet) {
  CRecordingScanner scanner;
  scanner.Scan(
      "<a href=\"/x.html\"><a href=\"/x.html#g\"><a href=\"http://h:8080/x.html\">"
      "<img src=a.gif><applet code=a.gif><img src=b.gif lowsrc=a.gif>"
      "<a href=a.gif>"
      "<body background=bg.gif><body background=bg.gif>");
  // The three spellings of x.html resolve to one canonical text and so to one key. a.gif is listed
  // here although it was already reported as an image, because links have their own set.
  EXPECT_EQ((Texts{"http://h:8080/x.html", "http://h:8080/dir/a.gif"}), scanner.m_links);
  // The applet and the lowsrc repeat a.gif and are dropped by the shared image set; the background
  // comes twice because body tags are not checked against a set.
  EXPECT_EQ((Texts{"http://h:8080/dir/a.gif", "http://h:8080/dir/b.gif", "http://h:8080/dir/bg.gif",
                   "http://h:8080/dir/bg.gif"}),
            scanner.m_images);
  // Three anchors to x.html, one img, one applet, two from the second img, one anchor to a.gif and
  // two backgrounds make 10.
  EXPECT_EQ(10u, scanner.GetLinksMade());  // every URL built, reported or not
  EXPECT_EQ(1, scanner.m_baseReads);
}

TEST(CHTMLScannerTest, FlagsChooseImagesAndLinks) {
  const std::string page =
      "<a href=l.html><IMG SRC=\"s.gif\" LOWSRC=\"low.gif\"/><body background=\"bg.gif\"><applet "
      "code=c.class>";
  struct Case {
    uint32_t images, links;
    Texts image_urls, link_urls;
  };
  // Listed in page order, with src before lowsrc, as the vectors are compared element by element.
  const Texts all_images = {"http://h:8080/dir/s.gif", "http://h:8080/dir/low.gif",
                            "http://h:8080/dir/bg.gif", "http://h:8080/dir/c.class"};
  const Texts unflagged = {"http://h:8080/dir/bg.gif", "http://h:8080/dir/c.class"};
  const Case cases[] = {
      {1, 1, all_images, {"http://h:8080/dir/l.html"}},
      {1, 0, all_images, {}},
      {0, 1, unflagged, {"http://h:8080/dir/l.html"}},
      {0, 0, unflagged, {}},
  };
  for (const Case& c : cases) {
    CRecordingScanner scanner(c.images, c.links);
    scanner.Scan(page);
    EXPECT_EQ(c.image_urls, scanner.m_images) << c.images << c.links;
    EXPECT_EQ(c.link_urls, scanner.m_links) << c.images << c.links;
  }
}

TEST(CHTMLScannerTest, MetaNeedsHttpEquivAndContent) {
  CRecordingScanner scanner;
  scanner.Scan(
      "<meta http-equiv=\"Refresh\" content=\"60; URL=next.html\">"
      "<META HTTP-EQUIV=Expires CONTENT=0>"
      "<meta http-equiv=\"Refresh\">"
      "<meta name=\"keywords\" content=\"a b\">"
      "<meta http-equiv=\"X\" content>");
  // The third and fourth tags each lack one of the two attributes and give nothing. The last has
  // content without "=", which counts as present with an empty value.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"Refresh", "60; URL=next.html"}, {"Expires", "0"}, {"X", ""}}),
            scanner.m_metas);
}

TEST(CHTMLScannerTest, CrcCoversTheTextWithoutWhiteSpaceOrTags) {
  struct Case {
    const char* page;
    const char* text;  // what the CRC covers
  };
  const Case cases[] = {
      {"<p class=a>Hello, world</p>", "Hello,world"},
      {"\n  <P>Hello,\tworld\r\n</P> ", "Hello,world"},
      {"<title>Not text</title>body", "body"},
      {"a<"
       "b>c",
       "ac"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Blocks of two bytes cut words and tags in the middle, so the register has to carry on across
    // feeds.
    for (size_t block : {size_t{1460}, size_t{2}}) {
      EXPECT_EQ(CrcOf(c.text), CRecordingScanner().Scan(c.page, block).GetCrc())
          << c.page << " " << block;
    }
  }
  // Before the first feed the register still holds its start value.
  EXPECT_EQ(kCrc32Start, CRecordingScanner().GetCrc());
  EXPECT_NE(CRecordingScanner().Scan("<p>Hello</p>").GetCrc(),
            CRecordingScanner().Scan("<p>Hellp</p>").GetCrc());
}

TEST(CHTMLScannerTest, OverlongTagsAreSkippedWhole) {
  // "img src=i.gif " padded with "x" to the tag's length.
  auto tag = [](size_t length) {
    std::string text = "img src=i.gif ";
    // The prefix has 14 characters, so a length of 509 adds 495 times "x". The blank at its end
    // keeps the padding out of the src value.
    text.resize(length, 'x');
    return "<" + text + ">";
  };
  struct Case {
    size_t length;
    size_t images;
  };
  // These lengths sit on both sides of the limit: 509 bytes leave one place free when ">" arrives,
  // while the 510th byte fills the buffer and the tag is skipped.
  const Case cases[] = {{509, 1}, {510, 0}, {511, 0}, {2000, 0}};
  for (const Case& c : cases) {
    CRecordingScanner scanner;
    scanner.Scan(tag(c.length) + "after<a href=next.html>");
    EXPECT_EQ(c.images, scanner.m_images.size()) << c.length;
    // What follows the skipped tag is read as before.
    EXPECT_EQ(Texts{"http://h:8080/dir/next.html"}, scanner.m_links) << c.length;
    // Shows that neither the skipped bytes nor the ">" that ends them reach the CRC.
    EXPECT_EQ(CrcOf("after"), scanner.GetCrc()) << c.length;
  }
}

TEST(CHTMLScannerTest, StateCarriesAcrossBlocks) {
  const std::string page =
      "<html><head><title>Split page</title>"
      "<meta http-equiv=\"Refresh\" content=\"10\"></head>"
      "<body background=\"bg.gif\">Some text <a href=\"one.html\">one</a>"
      "<img src=\"/i.gif\"> <a href=\"two.html#x\">two</a></body></html>";
  CRecordingScanner whole;
  // The page is shorter than the default block, so this is a single feed and serves as the
  // reference for the split runs.
  whole.Scan(page);
  EXPECT_EQ(Texts{"Split page"}, whole.m_titles);
  EXPECT_EQ((Texts{"http://h:8080/dir/one.html", "http://h:8080/dir/two.html"}), whole.m_links);
  EXPECT_EQ((Texts{"http://h:8080/dir/bg.gif", "http://h:8080/i.gif"}), whole.m_images);
  EXPECT_EQ(1u, whole.m_metas.size());
  // Between them, these sizes move the block ends through tag names, attribute values, the title
  // and the text.
  for (size_t block = 1; block <= 13; ++block) {
    CRecordingScanner split;
    split.Scan(page, block);
    EXPECT_EQ(whole.m_titles, split.m_titles) << block;
    EXPECT_EQ(whole.m_links, split.m_links) << block;
    EXPECT_EQ(whole.m_images, split.m_images) << block;
    EXPECT_EQ(whole.m_metas, split.m_metas) << block;
    EXPECT_EQ(whole.GetCrc(), split.GetCrc()) << block;
  }

  // A chain of several segments is one feed.
  std::string first = "<a hr", second = "ef=\"s.html\">";
  CBuffer tail(second.data(), static_cast<uint32_t>(second.size()));
  CBuffer head(first.data(), static_cast<uint32_t>(first.size()));
  // The cut falls inside the name href, so the link is found only if the tag buffer carries over
  // from one segment to the next.
  head.SetNext(&tail);
  CRecordingScanner chained;
  chained.Feed(&head);
  head.DetachNext();
  EXPECT_EQ(Texts{"http://h:8080/dir/s.html"}, chained.m_links);
  EXPECT_EQ(CHTMLScanner::kStateText, chained.GetState());
}

}  // namespace
