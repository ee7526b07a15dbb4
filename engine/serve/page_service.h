// CPageService is the responder's view of one page request: the trace sink
// of the request's decisions, then one Serve (GET and HEAD, through the
// cache) or PassThrough (POST). The engine's page request answers it; tests
// install their own factory to hand the responder chosen results.
//
// Ownership: the URL, the consumer and the HTTP request stay the caller's;
// the service lives until the responder destroys it.
// Threads: the one responder, under the store lock.
#ifndef VT_ENGINE_SERVE_PAGE_SERVICE_H_
#define VT_ENGINE_SERVE_PAGE_SERVICE_H_

#include <memory>

class CCharStream;
class CHTTPRequest;
class CPageConsumer;
class CParsedURL;

class CPageService {
 public:
  virtual ~CPageService() = default;
  // Where the responder writes its trace line.
  virtual CCharStream* Trace() = 0;
  // 0, 901 (nothing more to send) or an error for the error page.
  virtual int Serve(CHTTPRequest* request, int user) = 0;
  virtual int PassThrough(CHTTPRequest* request) = 0;
};

using PageServiceFactory = std::unique_ptr<CPageService> (*)(CParsedURL* url,
                                                             CPageConsumer* consumer);

// A service for `url` delivering to `consumer`. May throw CInterruptThread.
std::unique_ptr<CPageService> MakePageService(CParsedURL* url, CPageConsumer* consumer);

// Replaces the factory (null: the engine's own); answers the one before.
PageServiceFactory SetPageServiceFactoryForTesting(PageServiceFactory factory);

#endif  // VT_ENGINE_SERVE_PAGE_SERVICE_H_
