#include "engine/cache/cache_seams.h"

CacheEventPoster gCacheEventPoster = nullptr;
CacheDNSAttacher gCacheDNSAttacher = nullptr;
CacheDNSDetacher gCacheDNSDetacher = nullptr;

void PostCacheEvent(int event) {
  if (gCacheEventPoster != nullptr) gCacheEventPoster(event);
}
