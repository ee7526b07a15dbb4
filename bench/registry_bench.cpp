// The registry stand-in: a save of the 27 preference values (each its own
// locked read-modify-write of the hive, with and without the deferred fsync
// of an update bracket) and one value read from hives of growing size.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/registry_key.h"
#include "foundation/registry_settings.h"
#include "platform/test_folders.h"

namespace {

constexpr char kPrefs[] = "Software\\Brimwater\\Vorn Tallick\\Preferences";

void BM_SavePreferences(benchmark::State& state) {
  platform::ScopedRegistryForTesting registry;
  CRegistrySettings settings(kPrefs);
  bool bracket = state.range(0) != 0;
  int round = 0;
  for (auto _ : state) {
    if (bracket) settings.BeginUpdate(&settings);
    ++round;
    for (int i = 0; i < 27; ++i) settings.SetInt("Value " + std::to_string(i), round + i);
    if (bracket) settings.EndUpdate();
  }
  state.SetItemsProcessed(state.iterations() * 27);
}
BENCHMARK(BM_SavePreferences)->Arg(0)->Arg(1)->ArgNames({"bracket"})->Unit(benchmark::kMillisecond);

void BM_ReadOneValue(benchmark::State& state) {
  platform::ScopedRegistryForTesting registry;
  CRegistrySettings settings(kPrefs);
  settings.BeginUpdate(&settings);
  for (int i = 0; i < state.range(0); ++i) settings.SetInt("Value " + std::to_string(i), i);
  settings.EndUpdate();
  int32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings.GetInt("Value 0", &value));
  }
}
BENCHMARK(BM_ReadOneValue)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
