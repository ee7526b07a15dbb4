// CLock taken and released with nobody else wanting it (the one
// compare-and-swap path) and by several threads at once (queue and
// hand-over), beside std::mutex doing the same.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "bench/framework_main.h"
#include "foundation/lock.h"
#include "foundation/thread.h"
#include "foundation/thread_annotations.h"

namespace {

// Benchmark threads are not started by the framework: each adopts itself.
void AdoptCallingThread() {
  thread_local std::unique_ptr<CThread> adopted;
  if (CurrentThread() == nullptr) {
    adopted = std::make_unique<CThread>("BenchThread", 0, CThread::kAdopt, nullptr, nullptr);
  }
}

CLock g_lock;
std::mutex g_mutex;
int64_t g_counter = 0;

void BM_CLockUncontended(benchmark::State& state) {
  AdoptCallingThread();
  CLock lock;
  for (auto _ : state) {
    lock.Lock();
    benchmark::DoNotOptimize(&lock);
    lock.Unlock();
  }
}
BENCHMARK(BM_CLockUncontended);

// Recursion is beyond the static lock analysis.
void BM_CLockRecursive(benchmark::State& state) NO_THREAD_SAFETY_ANALYSIS {
  AdoptCallingThread();
  CLock lock;
  lock.Lock();
  for (auto _ : state) {
    lock.Lock();
    benchmark::DoNotOptimize(&lock);
    lock.Unlock();
  }
  lock.Unlock();
}
BENCHMARK(BM_CLockRecursive);

void BM_CLockContended(benchmark::State& state) {
  AdoptCallingThread();
  for (auto _ : state) {
    g_lock.Lock();
    benchmark::DoNotOptimize(++g_counter);
    g_lock.Unlock();
  }
}
BENCHMARK(BM_CLockContended)->Threads(2)->Threads(4)->UseRealTime();

void BM_StdMutexUncontended(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::DoNotOptimize(&mutex);
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexUncontended);

void BM_StdMutexContended(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(g_mutex);
    benchmark::DoNotOptimize(++g_counter);
  }
}
BENCHMARK(BM_StdMutexContended)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksInFramework(argc, argv); }
