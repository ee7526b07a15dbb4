// CRavelquistTimer drives the periodic refresh of frequently viewed pages.
// It starts with period 0, so it fires at the content cache thread's first
// pass. With "Ravelquist" off (or no network) it only looks again every 4 s.
// The first firing of the program arms it and waits 30 s, so that the first
// refresh comes shortly after start-up rather than in the middle of it; the
// armed state lasts until the program ends, so after an engine restart the
// first firing refreshes at once. After each refresh it waits "Minimum Cache
// Life", but at least 20 minutes.
//
// The refresh itself is a seam (SetScanFunction): the engine installs the
// reference manager's scan; without one the firing does nothing but set the
// period.
//
// Threads: the content cache thread only (see timer_list.h); the armed flag
// is process-wide.
#ifndef VT_ENGINE_CACHE_RAVELQUIST_TIMER_H_
#define VT_ENGINE_CACHE_RAVELQUIST_TIMER_H_

#include <cstdint>

#include "engine/cache/timer_list.h"

class CRavelquistTimer final : public CTimer {
 public:
  static constexpr uint32_t kIdlePeriod = 4000;       // "Ravelquist" off
  static constexpr uint32_t kFirstPeriod = 30000;     // after the first firing
  static constexpr uint32_t kMinScanPeriod = 1200000;  // 20 minutes

  // Runs one refresh pass; called only while the cache database exists.
  using ScanFunction = void (*)();

  CRavelquistTimer() : CTimer(0) {}

  void Fire() override;

  // The period after a refresh for a "Minimum Cache Life" of `seconds`.
  static uint32_t ScanPeriod(uint32_t seconds);

  // The refresh seam; null runs none. Returns the previous one.
  static ScanFunction SetScanFunction(ScanFunction scan);
  static bool IsPrimed();
  // Back to the state at program start.
  static void ResetPrimedForTesting();
};

#endif  // VT_ENGINE_CACHE_RAVELQUIST_TIMER_H_
