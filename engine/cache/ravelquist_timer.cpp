/*
 * Each firing does at most one scan and then sets the period until the next. The armed flag and
 * the scan function live outside the timer object, so a new timer finds them as the last one left
 * them.
 */
#include "engine/cache/ravelquist_timer.h"

#include <algorithm>
#include <atomic>

#include "engine/prefs/preferences.h"
#include "foundation/network.h"

namespace {

std::atomic<bool> gPrimed{false};
std::atomic<CRavelquistTimer::ScanFunction> gScan{nullptr};

}  // namespace

// 600 s is 600000 ms and is raised to 1200000; 3600 s gives 3600000.
uint32_t CRavelquistTimer::ScanPeriod(uint32_t seconds) {
  // In 64 bits: "Minimum Cache Life" may be any 32-bit number of seconds.
  return ClampPeriod(std::max<uint64_t>(uint64_t{seconds} * 1000, kMinScanPeriod));
}

void CRavelquistTimer::Fire() {
  const CPreferences* prefs = gPreferences;
  // Without a network object the network counts as available.
  const bool network = gNetwork == nullptr || gNetwork->IsAvailable() != 0;
  if (prefs == nullptr || prefs->m_ravelquist.load() == 0 || !network) {
    SetPeriod(kIdlePeriod);
    return;
  }
  // Firings that find the feature off return earlier, so they do not use up the 30 s wait.
  if (!gPrimed.exchange(true)) {
    SetPeriod(kFirstPeriod);
    return;
  }
  // Loaded once, so the pointer tested is the pointer called even if another is installed
  // meanwhile.
  if (ScanFunction scan = gScan.load()) scan();
  SetPeriod(ScanPeriod(prefs->m_minimumCacheLife.load()));
}

CRavelquistTimer::ScanFunction CRavelquistTimer::SetScanFunction(ScanFunction scan) {
  return gScan.exchange(scan);
}

bool CRavelquistTimer::IsPrimed() { return gPrimed.load(); }

void CRavelquistTimer::ResetPrimedForTesting() { gPrimed.store(false); }
