// CCacheAgent: the engine's prefetching threads, started and stopped with
// the engine. No agent runs yet: StartAll and StopAll do nothing, so the
// engine's start and stop keep their place for them.
//
// Threads: the thread that starts and stops the engine, under the store lock.
#ifndef VT_ENGINE_PREFETCH_CACHE_AGENT_H_
#define VT_ENGINE_PREFETCH_CACHE_AGENT_H_

class CCacheAgent {
 public:
  static void StartAll();
  // Waits (giving up the store lock) until no agent runs.
  static void StopAll();
};

#endif  // VT_ENGINE_PREFETCH_CACHE_AGENT_H_
