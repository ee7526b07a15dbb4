// Hooks through which the cache database reaches pieces of the engine that
// are built elsewhere: the engine's event poster (the user interface's
// messages), and the DNS cache, which keeps its entries in the same database
// file. Each hook is a plain function pointer; a null hook is skipped. The
// event poster is null until the engine's start wires it; the DNS hooks
// start as the DNS cache's own functions. Tests install their own recorders
// and put the defaults back.
//
// Threads: the hooks are set at engine start and stop (or in a test's set-up)
// while no store thread uses the database; the database calls them under the
// store lock.
#ifndef VT_ENGINE_CACHE_CACHE_SEAMS_H_
#define VT_ENGINE_CACHE_CACHE_SEAMS_H_

class COdbObjectStore;

// Engine events the cache database posts.
inline constexpr int kEngineEventCommitFailed = 2;
inline constexpr int kEngineEventCacheRecreated = 3;

// Posts an engine event to the user interface (any thread).
using CacheEventPoster = void (*)(int event);
extern CacheEventPoster gCacheEventPoster;

// Attaches the DNS cache to the opened database and drops its expired
// entries; called at the end of every successful open.
using CacheDNSAttacher = void (*)(COdbObjectStore& database);
extern CacheDNSAttacher gCacheDNSAttacher;
extern const CacheDNSAttacher kCacheDNSAttacherDefault;  // PurgeExpiredDNSEntries

// Tells the DNS cache that the database is closing: it keeps no entry of it.
using CacheDNSDetacher = void (*)();
extern CacheDNSDetacher gCacheDNSDetacher;
extern const CacheDNSDetacher kCacheDNSDetacherDefault;  // DetachDNSDatabase

// Calls the hook when one is installed.
void PostCacheEvent(int event);

#endif  // VT_ENGINE_CACHE_CACHE_SEAMS_H_
