// CHTTPRequest is one HTTP request: read from a browser connection by
// Parse, or built line by line for a prefetch. Request lines of HTTP/1.0 and
// HTTP/1.1 are accepted, and a request line without a version (a simple
// request) is recognised; only the header names of the table are
// interpreted, every other line is kept and passed on untouched.
//
// What Parse takes from the stream: the head, and of the bytes already
// received behind it only the body's: Content-Length bytes when the request
// names a length; none for a GET or HEAD without one; everything received
// for any other method without one. Bytes of a next (pipelined) request stay
// in the stream for the next Parse.
//
// The browser's own If-Modified-Since line is taken out of the header list
// (its date is kept in m_ifModifiedSince): the engine adds its own condition.
//
// Ownership: reference-counted (count 0 = one owner). The request owns its
// header lines, head chain and body start; the stream is not owned. A request
// is filled by one thread before any other sees it and is read-only after.
// gAcceptHeader is guarded by the store lock.
#ifndef VT_ENGINE_HTTP_HTTP_REQUEST_H_
#define VT_ENGINE_HTTP_HTTP_REQUEST_H_

#include <cstdint>

#include "engine/http/http_header_line.h"
#include "engine/http/parsed_url.h"
#include "foundation/buffer.h"
#include "foundation/buffered_stream.h"
#include "foundation/ref_counted.h"
#include "foundation/stream_string.h"

class CHTTPRequest : public CRefCounted {
 public:
  enum Method : int32_t { kMethodGet = 0, kMethodHead = 1, kMethodPost = 2, kMethodOther = 3 };
  enum Version : int32_t {
    kVersionNone = 0,          // not parsed yet
    kVersionSimple = 90,       // no version on the request line
    kVersion10 = 100,
    kVersion11 = 110,
    kVersionOther = 100000,
  };

  // An empty request that will read from `stream` (not owned; may be null
  // for a request that is built, not parsed); `local_port` is the listening
  // port the connection came in on.
  explicit CHTTPRequest(CBufferedStream* stream = nullptr, uint16_t local_port = 0);
  ~CHTTPRequest() override;

  // Reads the request line and, unless it is a simple request, parses the
  // URL, reads the header lines, extracts the fields and keeps the body
  // start. Returns 0; 1112 when the stream ended before the request line
  // did; 1803 when the head is longer than kMaxHeadSize (reading stops
  // there); 1800 when two Content-Length lines give different lengths (lines
  // that agree count as one). After an error no body start is taken.
  // REQUIRES: the store lock is held (gAcceptHeader); a stream was given.
  int Parse();

  // Puts "If-Modified-Since: <date>" at the head of the header list, in
  // place of one an earlier call added.
  void AddIfModifiedSince(int32_t time);

  bool IsSimple() const { return m_version == kVersionSimple; }

  CHTTPHeaderList m_headers;
  RefPtr<CBuffer> m_headChain;   // the bytes that held the head, as read
  int32_t m_method = kMethodGet;
  int32_t m_version = kVersionNone;
  CStreamString m_methodText;
  CStreamString m_urlText;
  CStreamString m_versionText;
  CStreamString m_cookie;
  CStreamString m_userAgent;
  uint32_t m_keepAlive = 0;       // "Proxy-Connection: Keep-Alive"
  uint32_t m_noCache = 0;         // "Pragma: no-cache"
  uint32_t m_authorization = 0;   // an Authorization or WWW-Authenticate line
  uint32_t m_hasHost = 0;
  int32_t m_ifModifiedSince = 0;  // the date scale of http_date.h; 0 when absent
  int32_t m_contentLength = 0;    // 0 when absent
  bool m_hasContentLength = false;
  CParsedURL m_url;
  RefPtr<CBuffer> m_bodyStart;    // body bytes that came with the head, or null
  CBufferedStream* m_stream;
  uint16_t m_localPort;
  // False for a request the engine writes itself (a prefetch): its Accept
  // line must not become gAcceptHeader.
  bool m_fromBrowser = true;

 private:
  int ParseRequestLine(CCharStream* stream);
  // False when the Content-Length lines disagree.
  bool ExtractFields();
  void TakeBodyStart();
};

// The first Accept value that a browser request brought; prefetch requests
// send it. Set once, while empty. Guarded by the store lock.
extern CStreamString gAcceptHeader;

#endif  // VT_ENGINE_HTTP_HTTP_REQUEST_H_
