// CParsedURL splits a URL text into scheme, host, port and path and builds
// the URL's canonical text, whose CRC-32 is the key under which the engine
// files everything about a page (its page record, its per-URL lock, its
// prefetch job). Spellings that differ only in the case of the host, in a
// default port or in an empty path share one canonical text and one key.
//
// Canonical text: the scheme as written ("http://" when the text has none),
// the host lower-cased, ":port" as written when a port was written and is not
// the default, then the path as written or "/". The URL ends at its first
// white-space byte.
//
// Only the scheme "http" (any case) is scheme 1, so an "https://" URL is
// never fetched in clear text. A URL whose port is not all digits or lies
// above 65535 is invalid: scheme 3, which the engine answers with its
// request-error page.
//
// The three texts share one buffer owned by the object: an inline area for
// short URLs, a heap block otherwise. The accessors' pointers stay valid until
// the next Parse, assignment or destruction. Objects made with `new` (the
// links of a page) come from a small pool. An object belongs to one thread at
// a time; distinct objects may be used from any thread.
#ifndef VT_ENGINE_HTTP_PARSED_URL_H_
#define VT_ENGINE_HTTP_PARSED_URL_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/block_pool.h"

class CParsedURL {
 public:
  enum Scheme : int32_t { kSchemeHTTP = 1, kSchemeFTP = 2, kSchemeOther = 3 };

  static constexpr uint16_t kHTTPPort = 80;
  static constexpr uint16_t kFTPPort = 21;
  // Size of the inline text area.
  static constexpr size_t kInlineSize = 100;

  // Null gives an object without text: three empty texts, scheme 3, port 0,
  // and the key of the empty text.
  explicit CParsedURL(const char* text = nullptr);
  CParsedURL(const CParsedURL& other);
  CParsedURL& operator=(const CParsedURL& other);
  virtual ~CParsedURL();

  // Replaces the whole content by the parse of `text` (null: no text).
  void Parse(const char* text);

  const char* GetCanonical() const { return m_canonical; }
  const char* GetHost() const { return m_host; }
  const char* GetPath() const { return m_path; }
  int32_t GetScheme() const { return m_scheme; }
  bool IsHTTP() const { return m_scheme == kSchemeHTTP; }
  uint16_t GetPort() const { return m_port; }
  // Crc32String of the canonical text; never 0.
  uint32_t GetKey() const { return m_key; }

  // Objects made on the heap come from a pool of at most kPoolCap spares.
  static constexpr uint32_t kPoolCap = 50;
  VT_POOLED_NEW_DELETE(s_pool)

 private:
  // Points the three texts at `total` bytes of storage (inline when it fits).
  char* UseBuffer(size_t total);
  void Clear();

  const char* m_canonical;
  const char* m_host;
  const char* m_path;
  int32_t m_scheme = kSchemeOther;
  uint16_t m_port = 0;
  uint32_t m_key = 0;
  std::unique_ptr<char[]> m_heap;
  char m_inline[kInlineSize];

  static CBlockPool s_pool;
};

#endif  // VT_ENGINE_HTTP_PARSED_URL_H_
