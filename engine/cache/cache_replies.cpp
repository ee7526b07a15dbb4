/*
 * Builds or corrects reply heads for the cache: a fixed text is parsed into a response for the
 * "304", and a stored head is changed in place when its length is wrong.
 */
#include "engine/cache/cache_replies.h"

#include "engine/cache/page_consumer.h"
#include "engine/http/http_response.h"
#include "foundation/chain_stream.h"

int SendNotModified(CPageConsumer* consumer) {
  if (consumer->GetOutputStream() == nullptr) return 0;
  CChainStream head;
  head.PutCString(kNotModifiedHead);
  head.Flush();
  auto response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse);
  const int parsed = response->Parse(&head, false);
  if (parsed != 0) return parsed;
  return consumer->WriteHeader(response.get());
}

bool FixStoredContentLength(CHTTPResponse* response, uint32_t size, bool writing) {
  if (writing) return false;
  // Counted line by line, because a single parsed length would not reveal a duplicate.
  int lines = 0;
  for (CHTTPHeaderLine* line = response->m_headers.First(); line != nullptr;
       line = static_cast<CHTTPHeaderLine*>(line->Next())) {
    if (line->GetCode() == kHeaderContentLength) ++lines;
  }
  // A stored 12 against a size of 30000 fails here, and so do two lines that both say 30000.
  const bool right = lines == 1 && response->m_hasLength != 0 &&
                     static_cast<uint32_t>(response->m_contentLength) == size;
  if (right) return false;
  // The stored lines go first: two lengths in one reply make browsers
  // refuse it.
  response->m_headers.RemoveCode(kHeaderContentLength);
  response->m_headers.SetContentLength(static_cast<int32_t>(size));
  return true;
}
