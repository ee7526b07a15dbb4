// Feeds arbitrary bytes to the news document's lexer and parser and checks
// what they cut: the tokens tile the text exactly (each one non-empty, in
// order, its bytes those of the input), the attribute records stay within
// the input, and the parser dispatches no more tokens than the lexer makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/news/html_lexer.h"
#include "app/news/html_parser.h"

namespace {

class CCountingParser : public CHTMLParser {
 public:
  size_t m_count = 0;

 protected:
  void OnText(const CHTMLToken& token) override { Count(token); }
  void OnFont(const CHTMLToken& token) override {
    if (!token.font ||
        (token.font->size > 9 && token.font->size != CFontAttributes::kNoSize)) {
      std::abort();
    }
    Count(token);
  }
  void OnAnchor(const CHTMLToken& token) override {
    if (!token.anchor) std::abort();
    Count(token);
  }
  void OnBoldOn(const CHTMLToken& token) override { Count(token); }
  void OnBoldOff(const CHTMLToken& token) override { Count(token); }
  void OnParagraph(const CHTMLToken& token) override { Count(token); }
  void OnEndParagraph(const CHTMLToken& token) override { Count(token); }
  void OnOther(const CHTMLToken& token) override {
    if (token.type == kTokenEndHtml) std::abort();  // parsing ends there
    Count(token);
  }

 private:
  void Count(const CHTMLToken& token) {
    if (token.length == 0) std::abort();
    ++m_count;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  CHTMLLexer lexer(text, size);
  CHTMLToken token;
  size_t at = 0;
  size_t tokens = 0;
  bool ended = false;
  while (lexer.NextToken(&token) == 0) {
    if (token.length == 0 || token.length > size - at) std::abort();
    if (std::memcmp(token.start, text + at, token.length) != 0) std::abort();
    if (token.anchor && (token.anchor->target.size() > token.length ||
                         token.anchor->link_text.size() > token.length)) {
      std::abort();
    }
    at += token.length;
    if (lexer.Consumed() != at) std::abort();
    if (!ended) {
      if (token.type == kTokenEndHtml) {
        ended = true;
      } else {
        ++tokens;
      }
    }
  }
  if (at != size) std::abort();

  CCountingParser parser;
  parser.ParseText(std::string_view(text, size));
  if (parser.m_count != tokens) std::abort();
  return 0;
}
