/*
 * Feeds HTML strings to a renderer that writes into a text edit, then reads the outcome back from
 * two sides: the edit's plain text and character formats, and the renderer's own list of links.
 * Positions in that list count characters of the shown text, so both sides can be checked against
 * each other. The fixture makes a fresh edit and renderer for each test, while calls within one
 * test share them, which is how leftovers from an earlier document are looked for.
 */
#include "app/ui/news_renderer.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <string>

#include "app/ui/qt_test_util.h"

namespace {

class CNewsRendererTest : public ::testing::Test {
 protected:
  // The format of character `position`.
  QTextCharFormat FormatAt(int position) {
    // A cursor without a selection reports the format of the character before it, hence the cursor
    // stands at position + 1.
    QTextCursor cursor(m_edit.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
  }
  QString Shown() { return m_edit.toPlainText(); }
  static bool IsLinkFormat(const QTextCharFormat& format) {
    return format.fontUnderline() && format.foreground().color() == QColor(0, 0, 255);
  }

  QApplication* m_app = EnsureQApplicationForTesting();  // before any widget
  QTextEdit m_edit;
  // Declared after m_edit because it takes that edit's address, and so it is also destroyed first.
  CNewsRenderer m_renderer{&m_edit};
};

TEST_F(CNewsRendererTest, RendersHelloBoldWorldAndALink) {
  m_renderer.Render(
      "<html><body>Hello<b>World</b><p><a href=\"http://www.brimwater.example/x\">Link</a>"
      "</body></html>");
  // "HelloWorld" fills positions 0 to 9 and the line end is 10, so "Link" stands at 11 to 14 and
  // its exclusive end is 15. Four line ends follow the body.
  EXPECT_EQ(Shown(), QStringLiteral("HelloWorld\nLink\n\n\n\n"));
  EXPECT_NE(FormatAt(0).fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(5).fontWeight(), QFont::Bold);
  // Position 9 is the "d" of "World", the last bold character.
  EXPECT_EQ(FormatAt(9).fontWeight(), QFont::Bold);
  EXPECT_FALSE(IsLinkFormat(FormatAt(4)));
  for (int at = 11; at < 15; ++at) EXPECT_TRUE(IsLinkFormat(FormatAt(at))) << at;
  ASSERT_EQ(m_renderer.Links().size(), 1u);
  EXPECT_EQ(m_renderer.Links()[0].url, "http://www.brimwater.example/x");
  EXPECT_EQ(m_renderer.Links()[0].start, 11);
  EXPECT_EQ(m_renderer.Links()[0].end, 15);
  // LinkAt answers a pointer into Links() itself, so addresses are compared.
  EXPECT_EQ(m_renderer.LinkAt(12), &m_renderer.Links()[0]);
  EXPECT_EQ(m_renderer.LinkAt(15), nullptr);
}

TEST_F(CNewsRendererTest, ShowsOnlyWhatTheRulesAllow) {
  struct Case {
    const char* name;
    std::string body;
    QString shown;
    size_t links;
  } cases[] = {
      {"nothing after /html", "<body>a</html>b<body>c", "a", 0},
      {"nothing outside body", "<head><title>T</title></head>x<body>y</body>z", "y", 0},
      {"a name anchor shows nothing", "<body>a<a name=\"n\">hidden</a>b", "ab", 0},
      {"javascript: is plain text", "<body><a href=\"javascript:alert(1)\">J</a>", "J", 0},
      {"file: is plain text", "<body><a href=\"file:///etc/passwd\">F</a>", "F", 0},
      {"a relative target is plain text", "<body><a href=\"news2.htm\">R</a>", "R", 0},
      {"a leading - is plain text", "<body><a href=\"--help\">D</a>", "D", 0},
      {"a blank in the target is plain text", "<body><a href=\"http://h/a b\">B</a>", "B", 0},
      {"a kind 0 anchor is plain text", "<body><a title=\"http://h/\">K</a>", "K", 0},
      {"https is a link", "<body><a HREF=\"HTTPS://h/\">S</a>", "S", 1},
      {"CR LF is one line end; controls are dropped", "<body>a\r\nb\x01\x7f\tc", "a\nb\tc", 0},
      {"invalid UTF-8 shows U+FFFD", "<body>\xff", QString(QChar(0xFFFD)), 0},
  };
  // The cases run through one renderer, so each also needs the previous body to be gone.
  for (const Case& c : cases) {
    m_renderer.Render(c.body);
    EXPECT_EQ(Shown(), c.shown + QStringLiteral("\n\n\n\n")) << c.name;
    EXPECT_EQ(m_renderer.Links().size(), c.links) << c.name;
  }
}

// Regression: the bold flag and the links of one document carried into the
// next.
TEST_F(CNewsRendererTest, EachRenderStartsAfresh) {
  // Both font and b stay open at the end, so a size and a bold flag are there to leak.
  m_renderer.Render("<body><font size=+9><b>bold <a href=\"http://h/\">L</a>");
  ASSERT_EQ(m_renderer.Links().size(), 1u);
  m_renderer.Render("<body>plain");
  EXPECT_TRUE(m_renderer.Links().empty());
  EXPECT_NE(FormatAt(0).fontWeight(), QFont::Bold);
  EXPECT_DOUBLE_EQ(FormatAt(0).fontPointSize(), m_edit.font().pointSizeF());
}

// Regression: repeated relative sizes grew the text without bound.
TEST_F(CNewsRendererTest, ClampsTheFontHeight) {
  std::string body = "<body>";
  // Fifty steps of +9 must stop at 72 points; the absolute size 1 then still takes effect and
  // gives 181 / 20 = 9.05.
  for (int i = 0; i < 50; ++i) body += "<font size=+9>";
  m_renderer.Render(body + "big<font size=1>small");
  EXPECT_DOUBLE_EQ(FormatAt(0).fontPointSize(), 72.0);
  EXPECT_DOUBLE_EQ(FormatAt(3).fontPointSize(), 181.0 / 20.0);
}

TEST_F(CNewsRendererTest, UsesOnlyAFaceTheSystemHas) {
  m_renderer.Render("<body><font face=\"NoSuchFaceAnywhere\">x");
  // An unset family property reads as an empty list, meaning the default face stays in use.
  EXPECT_TRUE(FormatAt(0).fontFamilies().toStringList().isEmpty());
}

}  // namespace
