// CHTMLScanner reads an HTML page while it arrives, block by block, as a
// small state machine over its bytes: it keeps a CRC-32 of the page's text
// (the content hash of the page record), captures the title, and reports the
// images, applets, backgrounds and links the page refers to, resolved to
// absolute http URLs, each at most once per page. A subclass receives the
// reports through the virtual slots (the link scanner of a fetch passes them
// to the page's consumer).
//
// States: text, tag (between "<" and ">"), skip (a tag too long for the
// buffer, dropped whole) and title (between the title tag and the next tag).
// The state carries across blocks, so a tag split between two blocks is one
// tag. White space and the text of tags and of the title are not part of the
// CRC, so pages that differ only there share their content hash.
//
// Link texts resolve against GetBaseURL(): a fragment is cut; a text that
// begins with a scheme ("mailto:", "https:", "http:") is absolute and is
// reported only when it is http; "//host/x" takes the page's scheme; "/x"
// keeps the page's host and port; any other text, short ones included, is
// relative to the page's folder. "." and ".." segments stay as written.
//
// Ownership: the scanner owns its state; fed chains are borrowed and read in
// place. Each reported URL is a new pooled CParsedURL handed to the slot,
// which owns it from then on. A scanner belongs to one thread at a time (the
// fetch that feeds it); the slots run on that thread, inside Feed.
#ifndef VT_ENGINE_HTML_HTML_SCANNER_H_
#define VT_ENGINE_HTML_HTML_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/http/parsed_url.h"
#include "foundation/buffer.h"
#include "foundation/crc32.h"

class CHTMLScanner {
 public:
  enum State : int32_t { kStateText = 0, kStateTag = 1, kStateSkip = 2, kStateTitle = 3 };

  // Room for the text of one tag or of the title. A tag that fills it is
  // skipped whole; a longer title is cut.
  static constexpr size_t kTagBufferSize = 510;

  // `images`: report img sources; `links`: report anchors. Backgrounds and
  // applets are reported either way.
  CHTMLScanner(uint32_t images, uint32_t links);
  virtual ~CHTMLScanner();
  CHTMLScanner(const CHTMLScanner&) = delete;
  CHTMLScanner& operator=(const CHTMLScanner&) = delete;

  // Scans every byte of `chain` (borrowed; null scans nothing), calling the
  // slots for what it finds.
  void Feed(const CBuffer* chain);
  // The same for `count` bytes at `bytes`.
  void Feed(const void* bytes, size_t count);

  // The CRC register: starts at kCrc32Start and is never inverted. Read at
  // the end of the page as its content hash.
  uint32_t GetCrc() const { return m_crc; }
  int32_t GetState() const { return m_state; }
  // URLs built from link texts so far, reported or not.
  uint32_t GetLinksMade() const { return m_linksMade; }

 protected:
  // The title's text as it stands in the page (at most kTagBufferSize
  // bytes). A later title replaces an earlier one.
  virtual void OnTitle(const char* title) = 0;
  // The page's own URL, against which link texts resolve. Read once, at the
  // first link text.
  virtual const char* GetBaseURL() = 0;
  // An image, a background or an applet the page shows.
  virtual void OnInlineImage(std::unique_ptr<CParsedURL> url) = 0;
  // A page the page links to.
  virtual void OnLink(std::unique_ptr<CParsedURL> url) = 0;
  // A meta tag with both an http-equiv and a content attribute.
  virtual void OnMeta(const char* http_equiv, const char* content) = 0;

 private:
  using Slot = void (CHTMLScanner::*)(std::unique_ptr<CParsedURL>);

  void Scan(const uint8_t* p, const uint8_t* end);
  // Acts on the text of the tag just ended; leaves the state at text, or at
  // title for a title tag.
  void HandleTag();
  // Resolves the value of `attribute` and passes it to `slot`; with `seen`,
  // only a URL whose key is not in it yet (the key is added).
  void Report(std::string_view tag, std::string_view attribute, std::unordered_set<uint32_t>* seen,
              Slot slot);
  // The absolute http URL a link text names, or null.
  std::unique_ptr<CParsedURL> Resolve(std::string_view text);

  uint32_t m_crc = kCrc32Start;
  int32_t m_state = kStateText;
  size_t m_tagLength = 0;
  char m_tag[kTagBufferSize + 1];  // one more for the title's terminating zero
  uint32_t m_images;
  uint32_t m_links;
  std::unordered_set<uint32_t> m_imageSet;  // images and applets share one set
  std::unordered_set<uint32_t> m_linkSet;
  uint32_t m_linksMade = 0;
  // GetBaseURL()'s canonical text up to its path ("http://h:8080") and its
  // folder ("http://h:8080/dir/"); set at the first link text, both empty
  // when the page's URL is not http.
  std::optional<std::string> m_baseOrigin;
  std::string m_baseFolder;
};

// The value of the first attribute of `tag` (the text between "<" and ">")
// whose name equals `name` ignoring case, or nothing when there is none. The
// tag splits into words at white space outside quoted runs (a double or
// single quote opens a run that only the same kind of quote closes, so an
// apostrophe inside double quotes is text); a word is a name, optionally
// followed (across white space) by "=" and a value. A value that begins with
// a quote is the text up to the matching quote (to the end of the word when
// none follows), so a self-closing tag's "/" after it is not part of it. An
// attribute without "=" has an empty value.
std::optional<std::string_view> FindTagAttribute(std::string_view tag, std::string_view name);

#endif  // VT_ENGINE_HTML_HTML_SCANNER_H_
