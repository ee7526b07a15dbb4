// Feeds arbitrary bytes to the HTML scanner in blocks whose size the input
// chooses, and checks what it reports: every URL is an absolute http URL,
// reported at most once per set (backgrounds aside), every title fits the
// tag buffer, and the content hash does not depend on where the blocks end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "engine/html/html_scanner.h"

namespace {

class CCheckingScanner : public CHTMLScanner {
 public:
  CCheckingScanner() : CHTMLScanner(1, 1) {}

 protected:
  void OnTitle(const char* title) override {
    if (std::strlen(title) > kTagBufferSize) std::abort();
  }
  const char* GetBaseURL() override { return "http://h:8080/dir/p.html"; }
  void OnInlineImage(std::unique_ptr<CParsedURL> url) override { Check(*url); }
  void OnLink(std::unique_ptr<CParsedURL> url) override {
    Check(*url);
    if (!m_links.insert(url->GetKey()).second) std::abort();
  }
  void OnMeta(const char* http_equiv, const char* content) override {
    if (http_equiv == nullptr || content == nullptr) std::abort();
  }

 private:
  static void Check(const CParsedURL& url) {
    if (!url.IsHTTP() || url.GetPort() == 0 || url.GetPath()[0] != '/') std::abort();
  }
  std::set<uint32_t> m_links;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t block = 1 + data[0] % 64;
  CCheckingScanner split;
  for (size_t at = 1; at < size; at += block) {
    CBuffer segment(const_cast<uint8_t*>(data + at),
                    static_cast<uint32_t>(std::min(block, size - at)));
    split.Feed(&segment);
  }
  CCheckingScanner whole;
  whole.Feed(data + 1, size - 1);
  if (whole.GetCrc() != split.GetCrc() || whole.GetState() != split.GetState() ||
      whole.GetLinksMade() != split.GetLinksMade()) {
    std::abort();
  }
  return 0;
}
