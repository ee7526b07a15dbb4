// The engine's start and stop as a whole, and the purge the user interface
// waits for.
//
// StartEngine: the statistics (read from the program folder), the engine's
// classes and indexes (first start of the run only), the content cache
// (which opens the cache database and answers whether that worked), the
// responders' stop flag cleared, the cache agents, the listener. After a
// failed open nothing more starts (the content cache has posted the fatal
// event). StopEngine undoes it in the opposite sense: listener, network
// agents, responders, cache agents, network agents once more (requesters
// may have made new ones until they ended), content cache, DNS cache, the
// statistics written and deleted. Each stop acts only on what runs, so a
// stop after a partial start, or a second stop, is harmless.
//
// Threads: StartEngine, StopEngine and PurgeCacheAndWait run on the
// user-interface thread holding the store lock; every wait inside gives it
// up so the engine's threads can run and end.
#ifndef VT_ENGINE_SERVE_ENGINE_CONTROL_H_
#define VT_ENGINE_SERVE_ENGINE_CONTROL_H_

#include <cstdint>
#include <string>

inline constexpr int32_t kPurgeWaitMs = 30000;

// Starts the engine over the cache in `folder` (the program folder): 0, or
// the content cache's answer when the database could not be opened.
// REQUIRES: the framework runs; gPreferences is set; the store lock is held.
int StartEngine(const std::string& folder);
// REQUIRES: as StartEngine.
void StopEngine();
// True between a StartEngine that opened the database and StopEngine.
bool EngineRunning();

// Asks the content cache to purge and waits at most 30000 ms for its M_OK.
// REQUIRES: the store lock is held.
void PurgeCacheAndWait();

#endif  // VT_ENGINE_SERVE_ENGINE_CONTROL_H_
