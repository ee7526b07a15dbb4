// Buffered streams: bytes written one at a time and in blocks into an
// in-memory chain, and read back one at a time.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/buffer.h"
#include "foundation/chain_stream.h"

namespace {

// Times CChainStream on about 1 MiB per iteration, with a fresh stream each time. The write cases
// include building and flushing the stream in the timing. The read case fills its stream with the
// timer paused, so only the GetChar calls count.
constexpr size_t kBytes = 1 << 20;

void BM_ChainStreamPutChar(benchmark::State& state) {
  for (auto _ : state) {
    CChainStream stream;
    for (size_t i = 0; i < kBytes; ++i) stream.PutChar(static_cast<int>(i));
    stream.Flush();
    benchmark::DoNotOptimize(stream.HeldLength());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ChainStreamPutChar);

void BM_ChainStreamWriteBlocks(benchmark::State& state) {
  std::string block(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    CChainStream stream;
    // Whole blocks are written until at least kBytes are done: 100 takes 10486 writes, 16384
    // exactly 64.
    for (size_t done = 0; done < kBytes; done += block.size()) stream.Write(block.data(), block.size());
    stream.Flush();
    benchmark::DoNotOptimize(stream.HeldLength());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ChainStreamWriteBlocks)->Arg(100)->Arg(1460)->Arg(16384);

void BM_ChainStreamGetChar(benchmark::State& state) {
  std::string block(4096, 'y');
  for (auto _ : state) {
    state.PauseTiming();
    CChainStream stream;
    // 4096 divides kBytes evenly, so 256 writes leave exactly 1048576 bytes to read.
    for (size_t done = 0; done < kBytes; done += block.size()) stream.Write(block.data(), block.size());
    stream.Flush();
    state.ResumeTiming();
    // Counting the characters gives the loop a result that DoNotOptimize can keep.
    size_t n = 0;
    while (stream.GetChar() != -1) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_ChainStreamGetChar);

}  // namespace

BENCHMARK_MAIN();
