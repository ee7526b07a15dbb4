// Feeds arbitrary bytes, split into received blocks at places the input
// chooses, to the response parser, and checks that a response without a head
// keeps every byte as its body start.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/http/http_response.h"
#include "foundation/chain_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t block = 1 + data[0] % 64;
  CChainStream stream;
  for (size_t at = 1; at < size; at += block) {
    stream.Write(data + at, std::min(block, size - at));
    stream.Flush();
  }
  RefPtr<CHTTPResponse> response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse);
  const int error = response->Parse(&stream, true);
  if (size == 1 && error == 0) std::abort();  // nothing arrived: never a success
  if (error == 0 && response->m_version == 0) {
    // Without a head every byte is body.
    const uint64_t length = ChainLength(response->m_bodyStart.get());
    if (length != size - 1) std::abort();
    std::string body(length, '\0');
    CopyChainTo(response->m_bodyStart.get(), body.data());
    if (std::memcmp(body.data(), data + 1, length) != 0) std::abort();
  }
  CStreamString head;
  response->WriteHead(&head);
  return 0;
}
