// CHTTPResponse is one HTTP response: read from a web server or proxy, read
// back from a stored page, or built by the engine for its own replies (which
// say HTTP/1.0).
//
// Parse reads the status line, the header lines and the fields the engine
// uses. A status line whose version does not mention HTTP means a response
// without a head (an HTTP/0.9 server): no header lines, and every byte
// received, those of the failed status line included, becomes the body
// start. A stream that delivers no byte at all is an error, never an empty
// "200 OK": Parse answers the stream's error.
//
// Ownership: reference-counted (count 0 = one owner). The response owns its
// header lines, head chain and body start. It is filled by one thread (the
// network agent) and handed over by message before another reads it.
#ifndef VT_ENGINE_HTTP_HTTP_RESPONSE_H_
#define VT_ENGINE_HTTP_HTTP_RESPONSE_H_

#include <cstdint>

#include "engine/http/http_header_line.h"
#include "engine/http/http_header_table.h"
#include "foundation/buffer.h"
#include "foundation/buffered_stream.h"
#include "foundation/char_stream.h"
#include "foundation/ref_counted.h"
#include "foundation/stream_string.h"

class CHTTPResponse : public CRefCounted {
 public:
  enum Version : int32_t { kVersion10 = 100, kVersion11 = 110, kVersionOther = 100000 };

  // An empty response: date now, everything else 0 or empty.
  CHTTPResponse();
  ~CHTTPResponse() override;

  // Reads the response from `stream`; with `take_body_start` also keeps the
  // body bytes already received. Returns 0; the stream's error (1112 when
  // it has none to tell) when the stream delivered no byte; 1803 when the
  // head is longer than kMaxHeadSize (reading stops there, and no body
  // start is taken).
  int Parse(CBufferedStream* stream, bool take_body_start);

  // Writes "<version> <status> <reason>" CR LF, every header line in list
  // order, and an empty line. Returns the first write error, else 0.
  int WriteHead(CCharStream* stream) const;

  // 1 unless the response has a Refresh line or "Pragma: no-cache".
  int AllowsCaching() const { return (m_refresh == 0 && m_noCache == 0) ? 1 : 0; }

  // The header list of a response: its SetContentLength also sets the
  // response's length fields.
  class CHeaderList : public CHTTPHeaderList {
   public:
    explicit CHeaderList(CHTTPResponse* owner) : m_owner(owner) {}
    void SetContentLength(int32_t length) override;

   private:
    CHTTPResponse* m_owner;
  };

  CHeaderList m_headers{this};
  RefPtr<CBuffer> m_headChain;
  CStreamString m_versionText;
  int32_t m_version = 0;
  uint16_t m_status = 0;        // 0 until parsed, and for a response without a head
  CStreamString m_statusText;   // the status number as written
  CStreamString m_reasonText;
  CStreamString m_cookie;       // from Cookie, or the first pair of the last Set-cookie
  CStreamString m_server;
  CStreamString m_location;
  CStreamString m_etag;
  uint32_t m_refresh = 0;
  uint32_t m_noCache = 0;
  uint32_t m_hasLength = 0;
  int32_t m_contentLength = 0;
  int32_t m_date;               // the date scale of http_date.h
  int32_t m_lastModified = 0;
  int32_t m_expires = 0;
  int32_t m_contentType = kContentUnknown;
  CStreamString m_charset;
  RefPtr<CBuffer> m_bodyStart;

 private:
  void ExtractFields();
};

#endif  // VT_ENGINE_HTTP_HTTP_RESPONSE_H_
