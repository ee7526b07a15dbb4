// Pooled packet buffers against the plain heap, and chain building.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "foundation/block_pool.h"
#include "foundation/heap_buffer.h"
#include "foundation/packet_buffer.h"

namespace {

// Compares the cost of taking and giving back packet memory: pool blocks against new char[] at
// 1500 bytes, then CPacketBuffer against a CHeapBuffer of the same kSize. The last two cases work
// on whole chains. Each iteration returns what it took, and DoNotOptimize keeps the compiler from
// dropping the unused result. In the threaded pool run each thread builds its own pool, because
// the whole function runs once per thread.
void BM_PoolAllocateFree(benchmark::State& state) {
  CBlockPool pool("bench", 1500, 50);
  for (auto _ : state) {
    void* block = pool.Allocate(1500);
    benchmark::DoNotOptimize(block);
    pool.Free(block);
  }
}
BENCHMARK(BM_PoolAllocateFree)->ThreadRange(1, 8);

void BM_HeapNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    auto* block = new char[1500];
    benchmark::DoNotOptimize(block);
    delete[] block;
  }
}
BENCHMARK(BM_HeapNewDelete)->ThreadRange(1, 8);

void BM_PacketBufferNewRelease(benchmark::State& state) {
  for (auto _ : state) {
    auto* packet = new CPacketBuffer;
    benchmark::DoNotOptimize(packet);
    packet->Release();
  }
}
BENCHMARK(BM_PacketBufferNewRelease);

void BM_HeapBufferNewRelease(benchmark::State& state) {
  for (auto _ : state) {
    auto* buffer = new CHeapBuffer(CPacketBuffer::kSize);
    benchmark::DoNotOptimize(buffer);
    buffer->Release();
  }
}
BENCHMARK(BM_HeapBufferNewRelease);

void BM_CreateFillReleaseChain(benchmark::State& state) {
  const auto length = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> data(length, 0x5A);
  for (auto _ : state) {
    CPacketBuffer* chain = CPacketBuffer::CreateChain(length);
    FillChain(chain, data.data(), length);
    benchmark::DoNotOptimize(chain->Data());
    chain->Release();
  }
  // Bytes are iterations times the chain length, so an Arg of 16 * 1460 counts 23360 bytes a
  // round.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_CreateFillReleaseChain)->Arg(1460)->Arg(16 * 1460)->Arg(200 * 1460);

void BM_SharedChainAddRefRelease(benchmark::State& state) {
  // The reference from CreateChain is held for the whole loop, so the pairs inside it change the
  // count without ending the chain.
  CPacketBuffer* chain = CPacketBuffer::CreateChain(16 * 1460);
  for (auto _ : state) {
    chain->AddRef();
    chain->Release();
  }
  chain->Release();
}
BENCHMARK(BM_SharedChainAddRefRelease);

}  // namespace

BENCHMARK_MAIN();
