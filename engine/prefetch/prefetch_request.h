// CPrefetchRequest is the GET that a cache agent serves for a job: written
// as request text into an in-memory chain stream and parsed back like a
// browser's request, so it meets the same head limit (1803 for a huge
// cookie or URL). Lines, each ending in CR LF: "GET <canonical> HTTP/1.0";
// "If-Modified-Since: <date>" when the stored copy has a Last-Modified;
// "User-Agent: <agent>" (also when empty); "Accept: <value>" with the first
// browser request's Accept, or "*/*" before one; "Cookie: <cookie>" when
// there is one; an empty line. Its own Accept never becomes gAcceptHeader.
//
// Ownership: reference-counted like any request; it owns its stream.
// Threads: the cache agent that builds it, under the store lock.
#ifndef VT_ENGINE_PREFETCH_PREFETCH_REQUEST_H_
#define VT_ENGINE_PREFETCH_PREFETCH_REQUEST_H_

#include <cstdint>
#include <string>

#include "engine/http/http_request.h"
#include "foundation/chain_stream.h"

class CPrefetchRequest final : public CHTTPRequest {
 public:
  // REQUIRES: the store lock is held (gAcceptHeader).
  CPrefetchRequest(const CParsedURL& url, int32_t last_modified, const char* cookie,
                   const char* user_agent);
  ~CPrefetchRequest() override;

  // The request text as written.
  static std::string Text(const CParsedURL& url, int32_t last_modified, const char* cookie,
                          const char* user_agent);
  // Parse's answer: 0, or the parse error (the job then ends).
  int GetParseResult() const { return m_parseResult; }

 private:
  CChainStream m_text;
  int m_parseResult = 0;
};

#endif  // VT_ENGINE_PREFETCH_PREFETCH_REQUEST_H_
