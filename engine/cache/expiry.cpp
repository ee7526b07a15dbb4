/*
 * Works out an expiry in two stages: first from the record's own dates, then from a matching URL
 * rule, which replaces the first result whatever it was. Both stages count from the fetch time
 * capped at now, and add in 64 bits before clamping to 32.
 */
#include "engine/cache/expiry.h"

#include <algorithm>

#include "engine/cache/ur_content.h"
#include "engine/prefs/preferences.h"

namespace {

uint32_t Saturate(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, kNeverExpires));
}

}  // namespace

uint32_t GetExpiryTime(CURContent& record, CPreferences* preferences, uint32_t now) {
  const uint32_t fetched = record.GetFetchTime();
  const uint32_t t = fetched > now ? now : fetched;
  const uint32_t min_life = preferences != nullptr ? preferences->m_minimumCacheLife.load() : 0;
  uint32_t expiry = record.GetExplicitExpiry();
  if (min_life != 0 && expiry == 0) {
    uint32_t lm = record.GetLastModified();
    // Keeps t - lm from wrapping: both are unsigned, so a later Last-Modified would otherwise look
    // like a huge age.
    if (lm == 0 || lm > t) lm = t;
    const int64_t by_age = static_cast<int64_t>(t) + (t - lm) / 10;
    const int64_t by_minimum = static_cast<int64_t>(t) + min_life;
    expiry = Saturate(std::max(by_age, by_minimum));
  }
  URLRuleMatch rule;
  if (preferences != nullptr && preferences->FindMatch(record.GetURL(), &rule)) {
    // A negative time other than -1 counts back from t, and stops at 0.
    expiry = rule.time == -1 ? kNeverExpires : Saturate(static_cast<int64_t>(t) + rule.time);
  }
  return expiry;
}
