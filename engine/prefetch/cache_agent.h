// CCacheAgent is one of the engine's prefetching threads ("CacheAgent"):
// it takes jobs from the prefetch queue and runs them until the engine
// stops. StartAll starts "Max Refresh Threads" agents (none for 0: jobs then
// wait in the queue); StopAll sets the queue's stop flag, interrupts every
// agent, waits until none runs and drops every job but the Ravelquist ones.
// An exception in a job ends its agent; a replacement starts unless the
// engine is stopping. An agent that finds the stop flag set ends at once, so
// one whose interrupt is still pending never loops without waiting.
//
// Ownership: the framework deletes a finished thread; the agent list holds
// every living agent (entered in the constructor, left in the destructor).
// Threads: StartAll and StopAll from the engine's start and stop (a store
// thread holding the store lock).
#ifndef VT_ENGINE_PREFETCH_CACHE_AGENT_H_
#define VT_ENGINE_PREFETCH_CACHE_AGENT_H_

#include <cstdint>

#include "foundation/store_thread.h"
#include "foundation/thread.h"

class CCacheAgent final : public CStoreThread {
 public:
  // The platform's least stack for a thread.
  static constexpr uint32_t kStackSize = 256 * 1024;

  static void StartAll();
  // Waits (giving up the store lock) until no agent runs.
  static void StopAll();
  // Agents alive now.
  static int32_t RunningCount();

  ~CCacheAgent() override;
  void Run(void* argument) override;

 private:
  CCacheAgent();
  static void StartOne();

  CThreadNode m_agentNode{this};  // in the agent list while the agent lives
};

#endif  // VT_ENGINE_PREFETCH_CACHE_AGENT_H_
