// The cache-life choices of a per-URL rule, in the order the Address
// Properties dialog lists them; the Cache Control page's "Cache Life"
// column shows the same texts. A time outside the table shows as its
// number of seconds ("600 Seconds").
#ifndef VT_APP_UI_CACHE_LIFE_H_
#define VT_APP_UI_CACHE_LIFE_H_

#include <QString>
#include <cstdint>

// X(string id, seconds)
#define VT_CACHE_LIFE_CHOICES(X) \
  X(57646, 0)                    \
  X(57647, -1)                   \
  X(57648, 120)                  \
  X(57665, 300)                  \
  X(57650, 1200)                 \
  X(57651, 3600)                 \
  X(57652, 14400)                \
  X(57653, 28800)                \
  X(57654, 86400)                \
  X(57655, 604800)

struct CacheLifeChoice {
  uint32_t string_id;
  int32_t seconds;
};

inline constexpr CacheLifeChoice kCacheLifeChoices[] = {
#define VT_CACHE_LIFE_ENTRY(id, seconds) {id, seconds},
    VT_CACHE_LIFE_CHOICES(VT_CACHE_LIFE_ENTRY)
#undef VT_CACHE_LIFE_ENTRY
};

// The text of the choice whose time is `seconds`, else "<n> Seconds".
QString CacheLifeText(int32_t seconds);

#endif  // VT_APP_UI_CACHE_LIFE_H_
