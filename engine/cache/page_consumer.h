// CPageConsumer is whatever receives a page the engine serves: the
// responder (a browser's connection), the prefetch job, the command pages'
// sinks. The engine hands it the reply head, then the body in chains, and
// the images and links found in a fetched HTML page.
//
// Ownership: the caller keeps the response and the chains it passes; a
// consumer that keeps a chain takes its own reference. The parsed URLs
// passed to OnInlineImage and OnLink become the consumer's.
// Threads: the one thread serving the request.
#ifndef VT_ENGINE_CACHE_PAGE_CONSUMER_H_
#define VT_ENGINE_CACHE_PAGE_CONSUMER_H_

class CBuffer;
class CCharStream;
class CHTTPResponse;
class CParsedURL;

class CPageConsumer {
 public:
  CPageConsumer() = default;
  CPageConsumer(const CPageConsumer&) = delete;
  CPageConsumer& operator=(const CPageConsumer&) = delete;
  virtual ~CPageConsumer() = default;

  // An image of a fetched HTML page; the consumer owns `url`.
  virtual void OnInlineImage(CParsedURL* url) = 0;
  // A link of a fetched HTML page; the consumer owns `url`.
  virtual void OnLink(CParsedURL* url) = 0;
  // Writes the reply head for `response`. Answers 0 or an error.
  virtual int WriteHeader(CHTTPResponse* response) = 0;
  // Writes `chain` (borrowed) of the body, then flushes when `flush` is not
  // 0. Answers 0 or an error.
  virtual int WriteBody(CBuffer* chain, int flush) = 0;
  // The consumer's stream, or null when it has none (a prefetch).
  virtual CCharStream* GetOutputStream() = 0;
};

#endif  // VT_ENGINE_CACHE_PAGE_CONSUMER_H_
