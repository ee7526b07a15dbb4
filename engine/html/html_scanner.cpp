/*
 * Turns a stream of HTML bytes into a running CRC, a title and a series of absolute http URLs.
 * Both Feed overloads pass byte ranges to Scan, which moves between four states and gathers tags
 * and titles in the one buffer m_tag. A finished tag goes to HandleTag, which picks the attributes
 * that matter; Report looks one up with FindTagAttribute, has Resolve build the URL, drops repeats
 * and calls the slot. All progress sits in members and nothing resets it, so a scanner serves one
 * page, fed in page order.
 */
#include "engine/html/html_scanner.h"

#include <cstring>
#include <utility>

#include "foundation/case_text.h"

namespace {

// White space as isspace reads it in the C locale, whatever the process's.
bool IsSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EqualsNoCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ToLowerAscii(static_cast<unsigned char>(text[i])) !=
        ToLowerAscii(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// A text that begins with a URL scheme: a letter, then letters, digits, "+",
// "-" or ".", then ":".
bool BeginsWithScheme(std::string_view text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    // The first character that fits no scheme settles it: "dir/a:b" is relative, because the slash
    // comes before the colon.
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> FindTagAttribute(std::string_view tag, std::string_view name) {
  const size_t n = tag.size();
  size_t at = 0;
  auto skip_space = [&](size_t p) {
    while (p < n && IsSpace(static_cast<unsigned char>(tag[p]))) ++p;
    return p;
  };
  for (;;) {
    // Each turn takes one word off the tag, beginning with the tag's own name: "img src=a" gives
    // "img", then "src". A stray "=" counts as an empty name with a value, so at moves forward on
    // every turn and the loop ends.
    at = skip_space(at);
    if (at >= n) return std::nullopt;
    const size_t name_begin = at;
    while (at < n && tag[at] != '=' && !IsSpace(static_cast<unsigned char>(tag[at]))) ++at;
    const std::string_view word = tag.substr(name_begin, at - name_begin);

    std::string_view value;
    // Looks past white space for "=" without moving at. In "meta content name=x" the word content
    // therefore gets an empty value, and name is still read as the next word.
    const size_t equals = skip_space(at);
    if (equals < n && tag[equals] == '=') {
      const size_t value_begin = skip_space(equals + 1);
      size_t p = value_begin;
      char quote = 0;  // the kind of the quoted run we are in, or 0
      for (; p < n; ++p) {
        const char c = tag[p];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (IsSpace(static_cast<unsigned char>(c))) {
          break;
        }
      }
      value = tag.substr(value_begin, p - value_begin);
      at = p;
      if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        const size_t close = value.find(value.front(), 1);
        // With the value "j.html"/ the closing quote is at index 7, so substr(1, 6) keeps j.html
        // without the slash.
        value = close == std::string_view::npos ? value.substr(1) : value.substr(1, close - 1);
      }
    }
    if (EqualsNoCase(word, name)) return value;
  }
}

CHTMLScanner::CHTMLScanner(uint32_t images, uint32_t links) : m_images(images), m_links(links) {
  m_tag[0] = '\0';
}

CHTMLScanner::~CHTMLScanner() = default;

void CHTMLScanner::Feed(const CBuffer* chain) {
  for (const CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    Scan(segment->Data(), segment->Data() + segment->Length());
  }
}

void CHTMLScanner::Feed(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  Scan(p, p + count);
}

// Every pass either consumes bytes or changes the state, so the loop ends. Only the title state
// can leave p where it was, at the "<" that the text state then consumes.
void CHTMLScanner::Scan(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    switch (m_state) {
      case kStateText: {
        // Runs of text between white space go into the CRC in one call.
        const uint8_t* run = p;
        while (p < end && *p != '<') {
          if (IsSpace(*p)) {
            // The CRC is a running register, so cutting the text into runs or blocks does not
            // change it: "Hello, world" is added as "Hello," and "world", with the same result as
            // "Hello,world" in one call.
            if (p > run) m_crc = Crc32Update(m_crc, run, static_cast<size_t>(p - run));
            run = p + 1;
          }
          ++p;
        }
        if (p > run) m_crc = Crc32Update(m_crc, run, static_cast<size_t>(p - run));
        if (p < end) {
          ++p;
          m_tagLength = 0;
          m_state = kStateTag;
        }
        break;
      }
      case kStateTag:
        while (p < end) {
          const uint8_t c = *p++;
          if (c == '>') {
            HandleTag();
            break;
          }
          m_tag[m_tagLength++] = static_cast<char>(c);
          // Checked after the byte is stored, so the longest tag that is handled has 509 bytes;
          // the 510th switches to skipping even when ">" comes next.
          if (m_tagLength == kTagBufferSize) {
            m_state = kStateSkip;
            break;
          }
        }
        break;
      case kStateSkip: {
        const void* close = std::memchr(p, '>', static_cast<size_t>(end - p));
        if (close == nullptr) {
          p = end;
        } else {
          p = static_cast<const uint8_t*>(close) + 1;
          m_state = kStateText;
        }
        break;
      }
      case kStateTitle:
        while (p < end && *p != '<') {
          // Bytes past the limit are consumed but not stored, which leaves index 510 free for the
          // terminating zero.
          if (m_tagLength < kTagBufferSize) m_tag[m_tagLength++] = static_cast<char>(*p);
          ++p;
        }
        if (p < end) {
          // The tag that ends the title is read again in the text state and
          // handled like any other.
          m_tag[m_tagLength] = '\0';
          m_state = kStateText;
          // The text lives in m_tag, which the next tag overwrites, so a subclass must copy what
          // it wants to keep.
          OnTitle(m_tag);
        }
        break;
    }
  }
}

void CHTMLScanner::HandleTag() {
  const std::string_view tag(m_tag, m_tagLength);
  m_state = kStateText;
  if (EqualsNoCase(tag, "title")) {
    // The title is collected in the same buffer, which still holds "title".
    m_state = kStateTitle;
    m_tagLength = 0;
  } else if (StartsNoCase(tag, "a ")) {
    // The blank in the "a " prefix keeps tags such as "abbr" and "applet" out of this branch.
    if (m_links != 0) Report(tag, "href", &m_linkSet, &CHTMLScanner::OnLink);
  } else if (StartsNoCase(tag, "img")) {
    if (m_images != 0) {
      Report(tag, "src", &m_imageSet, &CHTMLScanner::OnInlineImage);
      Report(tag, "lowsrc", &m_imageSet, &CHTMLScanner::OnInlineImage);
    }
  } else if (StartsNoCase(tag, "body")) {
    // A null set means no duplicate check: a background named by two body tags is reported twice,
    // and it does not stop an image with the same URL from being reported.
    Report(tag, "background", nullptr, &CHTMLScanner::OnInlineImage);
  } else if (StartsNoCase(tag, "applet")) {
    Report(tag, "code", &m_imageSet, &CHTMLScanner::OnInlineImage);
  } else if (StartsNoCase(tag, "meta")) {
    const std::optional<std::string_view> http_equiv = FindTagAttribute(tag, "http-equiv");
    const std::optional<std::string_view> content = FindTagAttribute(tag, "content");
    // The views point into m_tag and have no terminating zero, hence the string copies. These last
    // only until OnMeta returns.
    if (http_equiv && content)
      OnMeta(std::string(*http_equiv).c_str(), std::string(*content).c_str());
  }
}

void CHTMLScanner::Report(std::string_view tag, std::string_view attribute,
                          std::unordered_set<uint32_t>* seen, Slot slot) {
  const std::optional<std::string_view> value = FindTagAttribute(tag, attribute);
  if (!value) return;
  std::unique_ptr<CParsedURL> url = Resolve(*value);
  if (url == nullptr) return;
  if (seen != nullptr && !seen->insert(url->GetKey()).second) return;  // reported before: dropped
  (this->*slot)(std::move(url));
}

std::unique_ptr<CParsedURL> CHTMLScanner::Resolve(std::string_view text) {
  // The fragment goes before the trim, so white space in front of "#" is removed too; without a
  // "#", find gives npos and the whole text stays.
  text = text.substr(0, text.find('#'));
  text = TrimSpace(text);
  if (text.empty()) return nullptr;  // the page itself

  if (!m_baseOrigin) {
    // An http URL's canonical text is "<scheme>://<host>[:port]" and then
    // its path, which begins with "/".
    const CParsedURL base(GetBaseURL());
    // Set before the http check, so a page with another scheme leaves an empty origin that counts
    // as known, and GetBaseURL is not called again.
    m_baseOrigin.emplace();
    if (base.IsHTTP()) {
      const std::string_view canonical = base.GetCanonical();
      const std::string_view path = base.GetPath();
      std::string_view origin = canonical.substr(0, canonical.size() - path.size());
      origin.remove_prefix(origin.find("://") + 3);
      *m_baseOrigin = "http://" + std::string(origin);
      m_baseFolder = *m_baseOrigin + std::string(path.substr(0, path.rfind('/') + 1));
    }
  }

  std::string absolute;
  // Must be tested before the single slash below, which would otherwise take "//host/x" for a path
  // on the page's own host.
  if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
    absolute = "http:" + std::string(text);
  } else if (BeginsWithScheme(text)) {
    if (!StartsNoCase(text, "http://")) return nullptr;  // another scheme, or no host
    absolute = text;
  } else if (m_baseOrigin->empty()) {
    return nullptr;  // no page to be relative to
  } else if (text[0] == '/') {
    absolute = *m_baseOrigin + std::string(text);
  } else {
    absolute = m_baseFolder + std::string(text);
  }
  ++m_linksMade;
  std::unique_ptr<CParsedURL> url(new CParsedURL(absolute.c_str()));
  if (!url->IsHTTP()) return nullptr;
  return url;
}
