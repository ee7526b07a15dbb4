// Hooks through which the cache database reaches pieces of the engine that
// are built elsewhere: the engine's event poster (the user interface's
// messages), and the DNS cache, which keeps its entries in the same database
// file. Each hook is a plain function pointer, null until the engine's start
// wires it; a null hook is skipped. Tests install their own recorders.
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

// Tells the DNS cache that the database is closing: it keeps no entry of it.
using CacheDNSDetacher = void (*)();
extern CacheDNSDetacher gCacheDNSDetacher;

// Calls the hook when one is installed.
void PostCacheEvent(int event);

#endif  // VT_ENGINE_CACHE_CACHE_SEAMS_H_
