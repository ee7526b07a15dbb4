// The main function of benchmarks that run framework threads: the thread
// system is started before the first benchmark and stopped after the last.
#ifndef VT_BENCH_FRAMEWORK_MAIN_H_
#define VT_BENCH_FRAMEWORK_MAIN_H_

#include <benchmark/benchmark.h>

#include "foundation/thread_system.h"

inline int RunBenchmarksInFramework(int argc, char** argv) {
  ThreadingInit();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ThreadSystemTerm();
  ThreadingTerm();
  return 0;
}

#endif  // VT_BENCH_FRAMEWORK_MAIN_H_
