// CHTMLParser runs the lexer over a whole news document and hands each token
// to one of eight handlers by its type; a derived class (the News page's
// renderer) overrides the handlers, which here do nothing. Parsing ends at
// the end of the text or at "/html": nothing behind "/html" is dispatched.
//
// The parser owns its text buffer; the document is capped at
// kMaxDocumentSize bytes (the rest is dropped), so a hostile stream cannot
// fill memory. One thread at a time.
#ifndef VT_APP_NEWS_HTML_PARSER_H_
#define VT_APP_NEWS_HTML_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/news/html_token.h"

class CBufferedStream;

class CHTMLParser {
 public:
  static constexpr size_t kMaxDocumentSize = 1 << 20;

  CHTMLParser() = default;
  virtual ~CHTMLParser() = default;
  CHTMLParser(const CHTMLParser&) = delete;
  CHTMLParser& operator=(const CHTMLParser&) = delete;

  // Gathers every unread byte of `stream` (those in its read window first,
  // then each chain until an error or the end) into the buffer, replacing
  // the previous text, then runs Parse. Nothing happens without a stream.
  void ReadStream(CBufferedStream* stream);
  // Makes `text` the buffer (cut at kMaxDocumentSize) and runs Parse.
  void ParseText(std::string_view text);
  // Tokens of the buffer to the handlers until the end or "/html".
  void Parse();

  const std::string& Text() const { return m_text; }

 protected:
  virtual void OnText(const CHTMLToken& /*token*/) {}
  virtual void OnFont(const CHTMLToken& /*token*/) {}
  virtual void OnAnchor(const CHTMLToken& /*token*/) {}
  virtual void OnBoldOn(const CHTMLToken& /*token*/) {}
  virtual void OnBoldOff(const CHTMLToken& /*token*/) {}
  virtual void OnParagraph(const CHTMLToken& /*token*/) {}
  virtual void OnEndParagraph(const CHTMLToken& /*token*/) {}
  // Every type without a handler of its own (body and /body among them).
  virtual void OnOther(const CHTMLToken& /*token*/) {}

 private:
  std::string m_text;
};

#endif  // VT_APP_NEWS_HTML_PARSER_H_
