// When a stored page expires: a pure function of the page record's dates and
// URL and of the preferences ("Minimum Cache Life" and the per-URL rules).
// Times are seconds on the date scale of foundation/http_date.h, unsigned.
//
// Any thread that may read the record (store threads under the store lock);
// the rule list takes its own lock.
#ifndef VT_ENGINE_CACHE_EXPIRY_H_
#define VT_ENGINE_CACHE_EXPIRY_H_

#include <cstdint>

class CPreferences;
class CURContent;

// The expiry is never after this: a page that must never expire.
inline constexpr uint32_t kNeverExpires = 0xFFFFFFFFu;

// The fetch time t (now when it lies in the future) plus the page's life:
//   - "Minimum Cache Life" 0: the explicit expiry (0: expired at once);
//   - else the explicit expiry when there is one; otherwise a tenth of the
//     age the page had when fetched (Last-Modified, not after t, and t when
//     unset), but at least "Minimum Cache Life";
//   - a matching per-URL rule overrides: time -1 never expires, any other
//     time gives t + time.
// Sums saturate at 0 and kNeverExpires instead of wrapping. Without
// preferences "Minimum Cache Life" counts as 0 and no rule matches.
uint32_t GetExpiryTime(CURContent& record, CPreferences* preferences, uint32_t now);

#endif  // VT_ENGINE_CACHE_EXPIRY_H_
