// The text layer's hot paths: every request parses dates, builds strings,
// formats lines and keys its URL by CRC-32.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/crc32.h"
#include "foundation/http_date.h"
#include "foundation/stream_printf.h"
#include "foundation/stream_string.h"

namespace {

void BM_ParseHTTPDate(benchmark::State& state) {
  // The same instant in three notations, so the timings differ only by the parser's path. The
  // benchmark's argument is the index, and DenseRange(0, 2) must stay in step with this array.
  static const char* const kForms[] = {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                       "Sun Nov  6 08:49:37 1994"};
  const char* text = kForms[state.range(0)];
  // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(ParseHTTPDate(text));
}
BENCHMARK(BM_ParseHTTPDate)->DenseRange(0, 2);

void BM_FormatHTTPDate(benchmark::State& state) {
  char buffer[kHTTPDateSize];
  int32_t time = 784111777;
  for (auto _ : state) {
    // The time advances by one second per iteration, so no two successive calls format the same
    // value.
    benchmark::DoNotOptimize(FormatHTTPDate(buffer, time++, 0));
  }
}
BENCHMARK(BM_FormatHTTPDate);

void BM_GmtNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GmtNow());
}
BENCHMARK(BM_GmtNow);

// Byte-by-byte appends, as header readers build their lines.
void BM_StreamStringAppendChar(benchmark::State& state) {
  const int64_t count = state.range(0);
  for (auto _ : state) {
    // A fresh string in each iteration makes the growth from empty part of the measured cost.
    CStreamString s;
    // The mask cycles through 'a' to 'p': i = 17 gives 1, so 'b'.
    for (int64_t i = 0; i < count; ++i) s += static_cast<char>('a' + (i & 15));
    benchmark::DoNotOptimize(s.Data());
  }
  state.SetBytesProcessed(state.iterations() * count);
}
BENCHMARK(BM_StreamStringAppendChar)->Arg(32)->Arg(62)->Arg(200)->Arg(4096);

void BM_StreamStringAppendText(benchmark::State& state) {
  static const char kPiece[] = "Content-Type: text/html\r\n";
  const int64_t pieces = state.range(0);
  for (auto _ : state) {
    CStreamString s;
    // The size without the terminating null is 25 bytes, so 40 pieces build a string of 1000.
    for (int64_t i = 0; i < pieces; ++i) s.Append(kPiece, sizeof(kPiece) - 1);
    benchmark::DoNotOptimize(s.Data());
  }
  state.SetBytesProcessed(state.iterations() * pieces * static_cast<int64_t>(sizeof(kPiece) - 1));
}
BENCHMARK(BM_StreamStringAppendText)->Arg(2)->Arg(40);

void BM_StreamStringFormat(benchmark::State& state) {
  // The string lives outside the loop, which keeps its construction and destruction out of the
  // timing.
  CStreamString s;
  for (auto _ : state) {
    s.Format("%s:%d%s", "www.example.com", 8080, "/index.html");
    benchmark::DoNotOptimize(s.Data());
  }
}
BENCHMARK(BM_StreamStringFormat);

void BM_StreamPrintfIntoString(benchmark::State& state) {
  CStreamString s;
  for (auto _ : state) {
    StreamPrintf(s, "Proxy-agent: Brimwater-VornTallick/%s%s\\x0D\\x0A", "1.1", "");
    benchmark::DoNotOptimize(s.Data());
  }
}
BENCHMARK(BM_StreamPrintfIntoString);

void BM_Crc32String(benchmark::State& state) {
  // Built before the loop so that only the checksum is timed. The fixed prefix has 23 characters,
  // so argument 16 hashes 39 bytes; the byte count therefore uses url.size().
  const std::string url = "http://www.example.com/" + std::string(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) benchmark::DoNotOptimize(Crc32String(url.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(url.size()));
}
BENCHMARK(BM_Crc32String)->Arg(16)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
