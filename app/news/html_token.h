// CHTMLToken is one token of the news document's markup: a text run or one
// tag, as the lexer (html_lexer.h) cuts them. The token points into the
// lexer's copy of the text, so it is valid only while that lexer lives and
// until its next NextToken. The attribute records of "font" and "a" are
// part of the token and go with it.
//
// Threads: a token belongs to the thread that runs its lexer.
#ifndef VT_APP_NEWS_HTML_TOKEN_H_
#define VT_APP_NEWS_HTML_TOKEN_H_

#include <cstdint>
#include <optional>
#include <string>

// X(enumerator, code, tag name): the token types. The tag names are matched
// exactly against a tag's lower-cased name; "" rows are never a tag's type.
#define VT_HTML_TOKEN_TYPES(X)  \
  X(kTokenOther, 0, "")         \
  X(kTokenText, 1, "")          \
  X(kTokenHtml, 2, "html")      \
  X(kTokenEndHtml, 3, "/html")  \
  X(kTokenHead, 4, "head")      \
  X(kTokenEndHead, 5, "/head")  \
  X(kTokenBody, 6, "body")      \
  X(kTokenEndBody, 7, "/body")  \
  X(kTokenFont, 8, "font")      \
  X(kTokenEndFont, 9, "/font")  \
  X(kTokenTitle, 10, "title")   \
  X(kTokenEndTitle, 11, "/title") \
  X(kTokenAnchor, 12, "a")      \
  X(kTokenUnused, 13, "")       \
  X(kTokenBold, 14, "b")        \
  X(kTokenEndBold, 15, "/b")    \
  X(kTokenParagraph, 16, "p")   \
  X(kTokenEndParagraph, 17, "/p")

enum HTMLTokenType : uint16_t {
#define VT_HTML_TOKEN_ENUM(name, code, tag) name = code,
  VT_HTML_TOKEN_TYPES(VT_HTML_TOKEN_ENUM)
#undef VT_HTML_TOKEN_ENUM
};

// "kTokenFont" for a code of the table, else null (messages and tests).
const char* HTMLTokenTypeName(uint16_t type);

// The attributes of a "font" tag. The colour is recognised in the tag but
// its value is not read, so it stays kNoColour.
struct CFontAttributes {
  static constexpr uint16_t kNoSize = 0xFFFF;
  static constexpr int32_t kNoColour = -1;
  static constexpr int kMaxFaces = 3;

  uint16_t size = kNoSize;  // one decimal digit
  bool relative = false;    // a "+" stood before the digit
  std::string faces[kMaxFaces];
  int32_t colour = kNoColour;
};

// The attributes of an "a" tag and the text it encloses.
struct CAnchorAttributes {
  enum Kind : uint8_t { kOther = 0, kName = 1, kHref = 2 };

  Kind kind = kOther;
  std::string target;     // between the first pair of quotes after "="
  std::string link_text;  // up to "</a>", raw
};

struct CHTMLToken {
  uint16_t type = kTokenOther;
  uint32_t length = 0;         // bytes of the token, brackets included
  const char* start = nullptr; // its first byte in the lexer's copy
  std::optional<CFontAttributes> font;     // for kTokenFont
  std::optional<CAnchorAttributes> anchor; // for kTokenAnchor
};

#endif  // VT_APP_NEWS_HTML_TOKEN_H_
