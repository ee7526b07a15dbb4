/*
 * Checks the lexer against a table of inputs and the parser against a log of its handler calls.
 * Tokens runs a lexer to its end and turns each token into one string through Describe, so a whole
 * result can be compared as a list of strings. The parser tests instead derive a class whose
 * handlers append a short mark each, which makes the order of dispatch visible as one string.
 */
#include "app/news/html_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/news/html_parser.h"

namespace {

// One token as text: "type:bytes", with the records' fields behind.
std::string Describe(const CHTMLToken& token) {
  // The code is printed as a number, so an expected string such as "14:<b>" pins both the value in
  // the type table and the exact bytes of the token. The string must be built before the next
  // NextToken, as the token points into the lexer.
  std::string text = std::to_string(token.type) + ":" + std::string(token.start, token.length);
  if (token.font) {
    const CFontAttributes& font = *token.font;
    text += " size=" + (font.size == CFontAttributes::kNoSize ? std::string("none")
                                                              : std::to_string(font.size));
    if (font.relative) text += " relative";
    // Unused face slots are empty and are left out, so a row lists just the faces that were found,
    // in their order.
    for (const std::string& face : font.faces) {
      if (!face.empty()) text += " face=" + face;
    }
  }
  if (token.anchor) {
    text += " kind=" + std::to_string(token.anchor->kind) + " target=" + token.anchor->target +
            " text=" + token.anchor->link_text;
  }
  return text;
}

std::vector<std::string> Tokens(const std::string& input) {
  CHTMLLexer lexer(input.data(), input.size());
  std::vector<std::string> out;
  CHTMLToken token;
  size_t consumed = 0;
  while (lexer.NextToken(&token) == 0) {
    out.push_back(Describe(token));
    consumed += token.length;
  }
  // Checked for each row on top of its own expectation: a byte skipped or counted twice makes the
  // sum differ from the input size, even where the row's strings look right.
  EXPECT_EQ(consumed, input.size()) << "the tokens must tile the input: " << input;
  return out;
}

// One row: a label for the failure message, the markup, and the Describe string expected for each
// token in order.
struct LexerCase {
  const char* name;
  std::string input;
  std::vector<std::string> tokens;
};

// Rows pair ordinary markup with input cut short at different places: in a tag, in nested
// brackets, in an attribute word, in a link. To add a row, write the type code, a colon, the raw
// bytes and then any attribute fields in the order Describe prints them.
TEST(CHTMLLexerTest, CutsTheTable) {
  const LexerCase cases[] = {
      {"text and simple tags",
       "<HTML><body>Hi <b>there</B></body></html>",
       {"2:<HTML>", "6:<body>", "1:Hi ", "14:<b>", "1:there", "15:</B>", "7:</body>",
        "3:</html>"}},
      {"unknown tags are 0; p and /p", "<p><br><x y>z</p>", {"16:<p>", "0:<br>", "0:<x y>", "1:z", "17:</p>"}},
      {"brackets nest", "<a<b>c>d", {"0:<a<b>c>", "1:d"}},
      {"an unterminated tag runs to the end", "x<font size=3", {"1:x", "8:<font size=3 size=3"}},
      {"unterminated nesting runs to the end", "<b<<>", {"0:<b<<>"}},
      {"font: plus, four faces, the last word counts",
       "<font size=1 face=\"Arial, Courier,Times\" size=+4 face=\"A,B , C,D\">",
       {"8:<font size=1 face=\"Arial, Courier,Times\" size=+4 face=\"A,B , C,D\"> size=4 relative "
        "face=A face=B face=C"}},
      {"font: minus is not recognised", "<font size=-2>", {"8:<font size=-2> size=2"}},
      {"font: face without a quote gives none", "<font face=Arial>", {"8:<font face=Arial> size=none"}},
      {"font: input ending inside colo", "<font size=2 colo", {"8:<font size=2 colo size=2"}},
      {"font: colour is recognised, value not read",
       "<font color=\"#ff0000\" size=5>", {"8:<font color=\"#ff0000\" size=5> size=5"}},
      {"anchor kinds 2, 1 and 0",
       "<a href=\"http://h/\">L</a><A NAME=\"n\">N</A><a target=\"t\" href=\"x\">T</a>",
       {"12:<a href=\"http://h/\">L</a> kind=2 target=http://h/ text=L",
        "12:<A NAME=\"n\">N</A> kind=1 target=n text=N",
        "12:<a target=\"t\" href=\"x\">T</a> kind=0 target=t text=T"}},
      {"anchor name with blanks and line ends dropped", "<a h r\r\nef =\"u\">x</a>",
       {"12:<a h r\r\nef =\"u\">x</a> kind=2 target=u text=x"}},
      {"a missing </a> takes the rest", "<a href=\"u\">rest <b>of it",
       {"12:<a href=\"u\">rest <b>of it kind=2 target=u text=rest <b>of it"}},
      {"a missing quote gives no target", "<a href=\"u>x</a>y", {"12:<a href=\"u>x</a> kind=2 target= text=x", "1:y"}},
      {"a missing = gives no target", "<a href>x</a>", {"12:<a href>x</a> kind=2 target= text=x"}},
      {"a lone <", "<", {"0:<"}},
      {"empty input", "", {}},
  };
  for (const LexerCase& c : cases) {
    EXPECT_EQ(Tokens(c.input), c.tokens) << c.name;
  }
}

// Counts what the parser dispatches to each handler.
class CRecordingParser : public CHTMLParser {
 public:
  // Grows by one mark for each handler call: text in brackets, a letter for the types with their
  // own handler, and "o" with the type code for the rest.
  std::string m_log;

 protected:
  void OnText(const CHTMLToken& token) override { m_log += "[" + std::string(token.start, token.length) + "]"; }
  void OnFont(const CHTMLToken&) override { m_log += "F"; }
  void OnAnchor(const CHTMLToken&) override { m_log += "A"; }
  void OnBoldOn(const CHTMLToken&) override { m_log += "B"; }
  void OnBoldOff(const CHTMLToken&) override { m_log += "b"; }
  void OnParagraph(const CHTMLToken&) override { m_log += "P"; }
  void OnEndParagraph(const CHTMLToken&) override { m_log += "p"; }
  void OnOther(const CHTMLToken& token) override { m_log += "o" + std::to_string(token.type); }
};

TEST(CHTMLParserTest, DispatchesByTypeAndStopsAtEndHtml) {
  CRecordingParser parser;
  // "<html>" and "<body>" give o2 and o6. The "z" never shows up as text, because the anchor token
  // carries it and the "</a>" along and leaves a single A. "</body>" gives o7, then "</html>" ends
  // the parse without a mark of its own, so "after" is missing from the log.
  parser.ParseText("<html><body>x<font size=2><b>y</b><p></p><a href=\"u\">z</a></body></html>after");
  EXPECT_EQ(parser.m_log, "o2o6[x]FB[y]bPpAo7");
}

TEST(CHTMLParserTest, CapsTheDocument) {
  CRecordingParser parser;
  // Ten bytes over the cap: the text must be cut to the cap and kept, not refused.
  parser.ParseText(std::string(CHTMLParser::kMaxDocumentSize + 10, 'x'));
  EXPECT_EQ(parser.Text().size(), CHTMLParser::kMaxDocumentSize);
}

}  // namespace
