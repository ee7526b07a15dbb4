// The HTML scanner over a 100 KB page, as the fetch feeds it: received blocks
// of 1460 bytes, each scanned for the content hash, the title, the images and
// the links (resolved against the page and reported once each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/html/html_scanner.h"

namespace {

// A news page: a head with a title and meta tags, then paragraphs of text
// with links and images, about one tag in every 60 bytes.
std::string MakePage(size_t size) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<title>Example News - Front Page</title>\n"
      "<meta http-equiv=\"Refresh\" content=\"300\">\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
      "</head>\n<body background=\"/img/bg.gif\" bgcolor=\"#ffffff\">\n";
  for (int i = 0; page.size() < size; ++i) {
    const std::string n = std::to_string(i);
    const std::string thumb = std::to_string(i % 40);
    const std::string section = std::to_string(i % 12);
    page += "<div class=\"story\">\n  <h2><a href=\"/news/2026/12/story" + n + ".html\">";
    page += "Headline number " + n + "</a></h2>\n";
    page += "  <img src=\"images/thumb" + thumb + ".jpg\" width=\"120\" alt=\"A photo\">\n";
    page +=
        "  <p>The council met on Tuesday evening to discuss the new bridge, the budget for\n"
        "  the coming year and the <a href=\"http://www.example.org/a.html#c\">contact</a>\n"
        "  details of the office. <b>More</b> in ";
    page += "<a href=\"section" + section + "/index.html\">this section</a>.</p>\n</div>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

class CCountingScanner : public CHTMLScanner {
 public:
  CCountingScanner() : CHTMLScanner(1, 1) {}
  size_t m_reports = 0;

 protected:
  void OnTitle(const char*) override {}
  const char* GetBaseURL() override { return "http://www.example.com/news/index.html"; }
  void OnInlineImage(std::unique_ptr<CParsedURL>) override { ++m_reports; }
  void OnLink(std::unique_ptr<CParsedURL>) override { ++m_reports; }
  void OnMeta(const char*, const char*) override {}
};

void BM_ScanPage(benchmark::State& state) {
  std::string page = MakePage(100 * 1024);
  std::vector<std::unique_ptr<CBuffer>> blocks;
  for (size_t at = 0; at < page.size(); at += 1460) {
    blocks.emplace_back(new CBuffer(
        page.data() + at, static_cast<uint32_t>(std::min<size_t>(1460, page.size() - at))));
  }
  size_t reports = 0;
  for (auto _ : state) {
    CCountingScanner scanner;
    for (const auto& block : blocks) scanner.Feed(block.get());
    benchmark::DoNotOptimize(scanner.GetCrc());
    reports = scanner.m_reports;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["urls"] = static_cast<double>(reports);
}
BENCHMARK(BM_ScanPage);

}  // namespace

BENCHMARK_MAIN();
