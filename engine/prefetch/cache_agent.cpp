#include "engine/prefetch/cache_agent.h"

#include <memory>

#include "engine/cache/cache_database.h"
#include "engine/prefetch/prefetch_queue.h"
#include "engine/prefs/preferences.h"
#include "foundation/store_context.h"
#include "foundation/thread_list.h"

namespace {

CThreadList& Agents() {
  static CThreadList* agents = new CThreadList;
  return *agents;
}

}  // namespace

CCacheAgent::CCacheAgent() : CStoreThread(0, "CacheAgent", kStackSize, nullptr, nullptr) {
  Agents().AddTail(&m_agentNode);
}

CCacheAgent::~CCacheAgent() {
  Agents().Remove(&m_agentNode);
}

int32_t CCacheAgent::RunningCount() {
  return Agents().Count();
}

void CCacheAgent::StartOne() {
  auto* agent = new CCacheAgent();
  agent->CThread::Start();
}

void CCacheAgent::StartAll() {
  CPrefetchQueue::SetStopping(false);
  const uint32_t count = gPreferences != nullptr ? gPreferences->m_maxRefreshThreads.load() : 2u;
  for (uint32_t i = 0; i < count; ++i) StartOne();
}

void CCacheAgent::StopAll() {
  CPrefetchQueue::SetStopping(true);
  Agents().InterruptAll();
  while (Agents().Count() > 0) CurrentThread()->Sleep(0);
  CPrefetchQueue::DropAllButRavelquist();
}

void CCacheAgent::Run(void* /*argument*/) {
  for (;;) {
    std::unique_ptr<CPrefetchItem> job(CPrefetchQueue::WaitAndPop());
    if (job == nullptr) return;  // the engine is stopping
    gOdbCurrentStore = gCacheDatabase;
    gOdbMemberStore = gCacheDatabase;
    try {
      job->Execute();
    } catch (...) {
      job.reset();
      if (!CPrefetchQueue::IsStopping()) StartOne();
      throw;
    }
  }
}
