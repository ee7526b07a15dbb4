// CHTMLLexer cuts the news document into tokens (html_token.h): a text run
// reaches up to the next "<"; a tag runs to the ">" that closes it, "<" and
// ">" counted as nesting. "font" and "a" tags are read further into their
// attribute records; an "a" token also swallows its link text and the
// "</a>" behind it.
//
// The document is hostile input: every scan stops at the end of the text,
// whatever is missing (a closing bracket, "</a>", a quote, an "="), and no
// look-ahead reads past it. An unterminated tag runs to the end.
//
// The lexer owns a copy of the text. One thread at a time.
#ifndef VT_APP_NEWS_HTML_LEXER_H_
#define VT_APP_NEWS_HTML_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/news/html_token.h"

// The first "<" in the `remaining` bytes from `text`, or null when none.
const char* FindTagStart(const char* text, size_t remaining);

class CHTMLLexer {
 public:
  CHTMLLexer(const char* text, size_t size);

  // The next token into *token (replacing what it held): 0, or -1 once the
  // whole text has been consumed.
  int NextToken(CHTMLToken* token);

  size_t Consumed() const { return m_consumed; }

 private:
  // Reads the tag that starts at m_position into *token.
  void ReadTag(CHTMLToken* token);
  // The attributes of a font tag whose inside (behind "<", before its end)
  // is `inside`.
  static CFontAttributes ReadFont(std::string_view inside);
  // The attributes of an anchor tag; the link text is read by ReadTag.
  static CAnchorAttributes ReadAnchor(std::string_view inside);

  std::string m_text;
  size_t m_position = 0;
  size_t m_consumed = 0;
};

#endif  // VT_APP_NEWS_HTML_LEXER_H_
