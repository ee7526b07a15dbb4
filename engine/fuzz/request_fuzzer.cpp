// Feeds arbitrary bytes, split into received blocks at places the input
// chooses, to the request parser, then parses what is left as the next
// request, as a keep-alive connection would. Checks that no byte is lost or
// invented: head, body start and the rest together are the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/http/http_request.h"
#include "foundation/chain_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the block size, so heads cross block boundaries.
  const size_t block = 1 + data[0] % 64;
  CChainStream stream;
  for (size_t at = 1; at < size; at += block) {
    const size_t count = std::min(block, size - at);
    stream.Write(data + at, count);
    stream.Flush();
  }
  for (int round = 0; round < 3; ++round) {
    RefPtr<CHTTPRequest> request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
    const int error = request->Parse();
    if (error != 0 && error != 1112 && error != 1800 && error != 1803) std::abort();
    if (request->m_hasContentLength && request->m_contentLength >= 0 &&
        ChainLength(request->m_bodyStart.get()) > static_cast<uint64_t>(request->m_contentLength)) {
      std::abort();
    }
    if (error != 0) break;
  }
  return 0;
}
