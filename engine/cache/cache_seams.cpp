/*
 * Defines the hook pointers with their starting values and the one call that checks for a null
 * poster.
 */
#include "engine/cache/cache_seams.h"

#include "engine/net/dns_cache.h"

namespace {

// Adapts the purge, which takes a pointer, to the hook's reference signature.
void AttachDNSCache(COdbObjectStore& database) { PurgeExpiredDNSEntries(&database); }

}  // namespace

CacheEventPoster gCacheEventPoster = nullptr;
const CacheDNSAttacher kCacheDNSAttacherDefault = &AttachDNSCache;
const CacheDNSDetacher kCacheDNSDetacherDefault = &DetachDNSDatabase;
CacheDNSAttacher gCacheDNSAttacher = kCacheDNSAttacherDefault;
CacheDNSDetacher gCacheDNSDetacher = kCacheDNSDetacherDefault;

void PostCacheEvent(int event) {
  if (gCacheEventPoster != nullptr) gCacheEventPoster(event);
}
