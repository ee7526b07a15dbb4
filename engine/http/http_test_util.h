// Helpers for the tests of the HTTP messages: feeding bytes into a stream
// as received blocks and reading back chains and header lists as text.
#ifndef VT_ENGINE_HTTP_HTTP_TEST_UTIL_H_
#define VT_ENGINE_HTTP_HTTP_TEST_UTIL_H_

#include <algorithm>
#include <string>
#include <vector>

#include "engine/http/http_header_line.h"
#include "foundation/buffer.h"
#include "foundation/chain_stream.h"

// Puts `bytes` into the stream as received blocks of `block` bytes, so a
// parser meets every way the head can be split.
inline void FeedForTesting(CChainStream* stream, const std::string& bytes, size_t block) {
  for (size_t at = 0; at < bytes.size(); at += block) {
    stream->Write(bytes.data() + at, std::min(block, bytes.size() - at));
    stream->Flush();
  }
}

// The chain's bytes ("" for a null chain).
inline std::string ChainTextForTesting(const CBuffer* chain) {
  std::string text(ChainLength(chain), '\0');
  CopyChainTo(chain, text.data());
  return text;
}

// The whole text of each line, in list order.
inline std::vector<std::string> LineTextsForTesting(const CHTTPHeaderList& list) {
  std::vector<std::string> lines;
  for (CHTTPHeaderLine* line = list.First(); line != nullptr; line = line->NextLine()) {
    lines.emplace_back(line->GetText().View());
  }
  return lines;
}

// A head of exactly `size` bytes: `first_line` (with its line end), filler
// header lines of at most 1000 bytes each, and the empty line.
// REQUIRES: size >= first_line.size() + 12.
inline std::string HeadOfSizeForTesting(const std::string& first_line, size_t size) {
  std::string head = first_line;
  auto add_line = [&head](size_t length) {
    head += "X-Pad: " + std::string(length - 9, 'x') + "\r\n";
  };
  size_t left = size - first_line.size() - 2;
  while (left >= 2000) {
    add_line(1000);
    left -= 1000;
  }
  if (left > 1000) {
    add_line(left / 2);
    left -= left / 2;
  }
  add_line(left);
  return head + "\r\n";
}

#endif  // VT_ENGINE_HTTP_HTTP_TEST_UTIL_H_
