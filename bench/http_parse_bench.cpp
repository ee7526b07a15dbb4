// Parsing a typical browser request head and a typical server response head,
// the first work of every request the proxy serves. The stream hands the
// parser one received block holding the whole head, as a TCP stream would.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "foundation/buffered_stream.h"

namespace {

// Times the parsing of one fixed request head and one fixed response head. Each iteration builds a
// new CReplayStream, since a stream gives its block only once, and a new message object to parse
// into. Afterwards it reads one product of the parse, the URL key or the body start, so that this
// work is timed too.
const char kRequestHead[] =
    "GET http://www.example.com/news/index.html?id=42 HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.com/\r\n"
    "Cookie: session=8c1f2e9a7b; theme=dark\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\n"
    "\r\n";

// The 41 bytes after the blank line are the start of a body in the same block as the head, far
// fewer than the 10918 announced.
const char kResponseHead[] =
    "HTTP/1.1 200 OK\r\n"
    "Date: Sat, 19 Dec 2026 03:00:00 GMT\r\n"
    "Server: Apache/2.4.57 (Debian)\r\n"
    "Last-Modified: Fri, 18 Dec 2026 21:14:05 GMT\r\n"
    "ETag: \"2aa6-5f0e1c3b2d4c0\"\r\n"
    "Accept-Ranges: bytes\r\n"
    "Content-Length: 10918\r\n"
    "Cache-Control: max-age=3600\r\n"
    "Expires: Sat, 19 Dec 2026 04:00:00 GMT\r\n"
    "Set-cookie: visitor=abc123; path=/; expires=Sun, 19 Dec 2027 03:00:00 GMT\r\n"
    "Connection: close\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<html><head><title>Example</title></head>";

// Hands out one block of fixed bytes, then the end of the data.
class CReplayStream : public CBufferedStream {
 public:
  // The pointer is kept, not the text, so the bytes must outlive the stream. strlen sets the
  // length, so the text must end in a zero and hold none before it.
  explicit CReplayStream(const char* bytes) : CBufferedStream(0), m_bytes(bytes), m_length(std::strlen(bytes)) {}

 protected:
  int RawWriteChain(CBuffer*) override { return 0; }
  // The first call gives the block and returns 0; each later call gives null and returns 1009.
  int RawReadChain(CBuffer** chain) override {
    if (m_given) {
      *chain = nullptr;
      return 1009;
    }
    // Set before the block goes out, so the next call reports the end. The stream keeps no pointer
    // to the CBuffer it hands over.
    m_given = true;
    *chain = new CBuffer(const_cast<char*>(m_bytes), static_cast<uint32_t>(m_length));
    return 0;
  }

 private:
  const char* m_bytes;
  size_t m_length;
  bool m_given = false;
};

void BM_ParseRequestHead(benchmark::State& state) {
  for (auto _ : state) {
    // Declared before the request that is given its address, so it is destroyed after the request
    // pointer.
    CReplayStream stream(kRequestHead);
    RefPtr<CHTTPRequest> request = RefPtr<CHTTPRequest>::Adopt(new CHTTPRequest(&stream, 2400));
    benchmark::DoNotOptimize(request->Parse());
    benchmark::DoNotOptimize(request->m_url.GetKey());
  }
  // The 1 taken off is the array's terminating zero, which the stream does not deliver.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof(kRequestHead) - 1));
}
BENCHMARK(BM_ParseRequestHead);

void BM_ParseResponseHead(benchmark::State& state) {
  for (auto _ : state) {
    CReplayStream stream(kResponseHead);
    RefPtr<CHTTPResponse> response = RefPtr<CHTTPResponse>::Adopt(new CHTTPResponse);
    benchmark::DoNotOptimize(response->Parse(&stream, true));
    benchmark::DoNotOptimize(response->m_bodyStart.get());
  }
  // This count covers the body bytes after the head as well.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof(kResponseHead) - 1));
}
BENCHMARK(BM_ParseResponseHead);

}  // namespace

BENCHMARK_MAIN();
