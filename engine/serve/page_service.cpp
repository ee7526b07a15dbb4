/*
 * Picks who answers a page request: an installed factory if there is one, otherwise a thin adapter
 * that forwards to a CPageRequest.
 */
#include "engine/serve/page_service.h"

#include <atomic>

#include "engine/fetch/page_request.h"

namespace {

// The engine's own service: the cache's page request.
class CCachePageService final : public CPageService {
 public:
  CCachePageService(CParsedURL* url, CPageConsumer* consumer) : m_request(url, consumer) {}
  // The request is itself the trace stream, so the pointer is good only while the service lives.
  CCharStream* Trace() override { return &m_request; }
  int Serve(CHTTPRequest* request, int user) override { return m_request.Serve(request, user); }
  int PassThrough(CHTTPRequest* request) override { return m_request.PassThrough(request); }

 private:
  CPageRequest m_request;
};

std::atomic<PageServiceFactory> s_factory{nullptr};

}  // namespace

std::unique_ptr<CPageService> MakePageService(CParsedURL* url, CPageConsumer* consumer) {
  // Loaded once, so the pointer tested is the pointer called even if another thread swaps it.
  if (PageServiceFactory factory = s_factory.load(std::memory_order_acquire)) {
    return factory(url, consumer);
  }
  return std::make_unique<CCachePageService>(url, consumer);
}

PageServiceFactory SetPageServiceFactoryForTesting(PageServiceFactory factory) {
  return s_factory.exchange(factory, std::memory_order_acq_rel);
}
