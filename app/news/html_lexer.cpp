/*
 * Cuts the text from front to back with one cursor, m_position, which each successful NextToken
 * moves past exactly the bytes it reports, so the tokens laid end to end give back the input. The
 * byte under the cursor picks the path: "<" goes to ReadTag, anything else is a text run. ReadTag
 * types the tag by its name and hands the inside of font and anchor tags to two static readers,
 * which see only that slice and cannot move the cursor.
 */
#include "app/news/html_lexer.h"

#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the bytes at `at` are `word` (lower case), without regard to case.
bool WordAt(std::string_view text, size_t at, std::string_view word) {
  // The first test keeps the unsigned subtraction in the second from wrapping round to a huge
  // value.
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (LowerAscii(text[at + i]) != word[i]) return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, size_t from, std::string_view word) {
  for (size_t at = from; at < text.size(); ++at) {
    if (WordAt(text, at, word)) return at;
  }
  return std::string_view::npos;
}

uint16_t TypeOfTagName(std::string_view name) {
// Expands to one comparison for each row of the type table. sizeof counts the closing zero, so an
// empty name has size 1 and its row is passed over; a bare "<>" thus ends as kTokenOther.
#define VT_HTML_TAG_MATCH(enumerator, code, tag) \
  if (sizeof(tag) > 1 && name == tag) return enumerator;
  VT_HTML_TOKEN_TYPES(VT_HTML_TAG_MATCH)
#undef VT_HTML_TAG_MATCH
  return kTokenOther;
}

}  // namespace

const char* HTMLTokenTypeName(uint16_t type) {
  switch (type) {
#define VT_HTML_TOKEN_NAME(enumerator, code, tag) \
  case code:                                      \
    return #enumerator;
    VT_HTML_TOKEN_TYPES(VT_HTML_TOKEN_NAME)
#undef VT_HTML_TOKEN_NAME
  }
  return nullptr;
}

const char* FindTagStart(const char* text, size_t remaining) {
  if (text == nullptr || remaining == 0) return nullptr;
  return static_cast<const char*>(std::memchr(text, '<', remaining));
}

CHTMLLexer::CHTMLLexer(const char* text, size_t size)
    : m_text(text != nullptr ? std::string(text, size) : std::string()) {}

int CHTMLLexer::NextToken(CHTMLToken* token) {
  *token = CHTMLToken();
  if (m_position >= m_text.size()) return -1;
  const char* at = m_text.data() + m_position;
  if (*at == '<') {
    ReadTag(token);
  } else {
    const size_t remaining = m_text.size() - m_position;
    const char* next = FindTagStart(at, remaining);
    // At least 1, because the byte at the cursor is not "<"; the caller's loop therefore advances
    // on each token.
    const size_t length = next != nullptr ? static_cast<size_t>(next - at) : remaining;
    token->type = kTokenText;
    token->start = at;
    token->length = static_cast<uint32_t>(length);
    m_position += length;
  }
  m_consumed = m_position;
  return 0;
}

void CHTMLLexer::ReadTag(CHTMLToken* token) {
  const std::string_view text(m_text);
  const size_t begin = m_position;
  // The ">" that brings the nesting back to 0 closes the tag; without one
  // the tag runs to the end of the text.
  size_t end = text.size();
  size_t inside_end = text.size();
  // In "<a<b>c>d" the depth runs 1, 2, 1, 0, so the second ">" closes the tag and "d" is left for
  // the next token.
  int depth = 0;
  for (size_t at = begin; at < text.size(); ++at) {
    if (text[at] == '<') {
      ++depth;
    } else if (text[at] == '>' && --depth == 0) {
      inside_end = at;
      end = at + 1;
      break;
    }
  }
  // For a lone "<" at the end, begin + 1 equals the size, which substr still accepts, and the
  // inside is empty.
  const std::string_view inside = text.substr(begin + 1, inside_end - (begin + 1));

  std::string name;
  // Only a blank ends the name, so "<b/>" is named "b/" and becomes kTokenOther.
  for (char c : inside) {
    if (IsBlank(c)) break;
    name.push_back(LowerAscii(c));
  }
  token->type = TypeOfTagName(name);
  token->start = m_text.data() + begin;
  m_position = end;

  if (token->type == kTokenFont) {
    token->font = ReadFont(inside);
  } else if (token->type == kTokenAnchor) {
    token->anchor = ReadAnchor(inside);
    // The search starts behind the tag, so other tags inside the link stay as raw link text and
    // get no tokens of their own. The 4 added below is the length of "</a>".
    const size_t close = FindNoCase(text, end, "</a>");
    const size_t text_end = close != std::string_view::npos ? close : text.size();
    token->anchor->link_text.assign(text.substr(end, text_end - end));
    m_position = close != std::string_view::npos ? close + 4 : text.size();
  }
  token->length = static_cast<uint32_t>(m_position - begin);
}

CFontAttributes CHTMLLexer::ReadFont(std::string_view inside) {
  constexpr size_t kNone = std::string_view::npos;
  size_t face = kNone;
  size_t size = kNone;
  size_t colour = kNone;
  // Each hit overwrites the one before, so the last occurrence of a word wins: "size=1 size=4"
  // gives 4.
  for (size_t at = 0; at < inside.size(); ++at) {
    if (WordAt(inside, at, "face")) face = at;
    if (WordAt(inside, at, "size")) size = at;
    if (WordAt(inside, at, "color")) colour = at;
  }
  // A value runs from its word to the nearest later word of the other two.
  auto value_end = [&](size_t word) {
    size_t end = inside.size();
    for (size_t other : {face, size, colour}) {
      if (other != kNone && other > word && other < end) end = other;
    }
    return end;
  };

  CFontAttributes font;
  if (size != kNone) {
    const std::string_view value = inside.substr(size, value_end(size) - size);
    bool plus = false;
    // Stops at the first digit, so "size=+12" gives size 1, relative; only a plus in front of that
    // digit counts.
    for (char c : value) {
      if (c == '+') plus = true;
      if (c >= '0' && c <= '9') {
        font.size = static_cast<uint16_t>(c - '0');
        font.relative = plus;
        break;
      }
    }
  }
  if (face != kNone) {
    const std::string_view value = inside.substr(face, value_end(face) - face);
    const size_t quote = value.find('"');
    if (quote != kNone) {
      int count = 0;
      std::string current;
      auto finish = [&] {
        // An empty name, as between two commas, takes no slot, and names past the third are
        // dropped.
        if (!current.empty() && count < CFontAttributes::kMaxFaces) font.faces[count++] = current;
        current.clear();
      };
      // Quotes and all blanks are left out, inner ones too, so "Courier New" is stored as
      // "CourierNew".
      for (char c : value.substr(quote)) {
        if (c == ',') {
          finish();
        } else if (c != '"' && !IsBlank(c)) {
          current.push_back(c);
        }
      }
      finish();
    }
  }
  return font;
}

CAnchorAttributes CHTMLLexer::ReadAnchor(std::string_view inside) {
  CAnchorAttributes anchor;
  // `inside` starts with the name "a".
  const std::string_view rest = inside.substr(inside.empty() ? 0 : 1);
  // Only the first attribute is read: what stands before the first "=" decides the kind, and the
  // quotes behind it hold the target.
  const size_t equals = rest.find('=');
  std::string name;
  for (char c : rest.substr(0, equals)) {
    if (!IsBlank(c)) name.push_back(LowerAscii(c));
  }
  if (name == "href") {
    anchor.kind = CAnchorAttributes::kHref;
  } else if (name == "name") {
    anchor.kind = CAnchorAttributes::kName;
  }
  if (equals != std::string_view::npos) {
    const size_t open = rest.find('"', equals + 1);
    const size_t close = open != std::string_view::npos ? rest.find('"', open + 1)
                                                        : std::string_view::npos;
    if (close != std::string_view::npos) anchor.target.assign(rest.substr(open + 1, close - open - 1));
  }
  return anchor;
}
