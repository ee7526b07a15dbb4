/*
 * Brings the engine up and down from one thread. Registrations outlive a stop, while the
 * statistics object is made anew for each run and lent to other threads through gStatistics. The
 * running flag goes up once the database is open and drops as the last step of a stop.
 */
#include "engine/serve/engine_control.h"

#include <atomic>
#include <memory>

#include "engine/cache/cache_seams.h"
#include "engine/cache/content_cache.h"
#include "engine/cache/engine_classes.h"
#include "engine/net/dns_cache.h"
#include "engine/net/net_agent.h"
#include "engine/prefetch/cache_agent.h"
#include "engine/prefetch/prefetch_queue.h"
#include "engine/serve/engine_events.h"
#include "engine/serve/listener.h"
#include "engine/serve/responder.h"
#include "engine/stats/statistics.h"
#include "foundation/message.h"
#include "foundation/port_ref.h"

namespace {

bool s_registered = false;          // the UI thread's only
std::atomic<bool> s_running{false};
std::unique_ptr<CStatistics> s_statistics;  // the UI thread's only

}  // namespace

int StartEngine(const std::string& folder) {
  // Installed before the content cache starts, so an event posted during the open reaches the user
  // interface's queue.
  gCacheEventPoster = PostEngineEvent;
  SetPrefetchBusyCount(&BusyCount);
  if (s_statistics == nullptr) {
    s_statistics = std::make_unique<CStatistics>(folder);
    gStatistics.store(s_statistics.get(), std::memory_order_release);
  }
  if (!s_registered) {
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
    s_registered = true;
  }
  // A thread id of 0 counts as no cache running, so a repeated StartEngine skips the open.
  if (CContentCache::ThreadId() == 0) {
    const int opened = CContentCache::Start(folder);
    if (opened != 0) return opened;
  }
  s_running.store(true, std::memory_order_release);
  // StopAll leaves this flag set; uncleared, new responders would shut down each connection
  // without serving a request.
  CResponder::ClearStopFlag();
  CCacheAgent::StartAll();
  CListener::StartListener();
  return 0;
}

void StopEngine() {
  CListener::StopListener();
  CNetAgent::StopAll();
  CResponder::StopAll();
  CCacheAgent::StopAll();
  CNetAgent::StopAll();
  CContentCache::Stop();
  DetachDNSDatabase();
  if (s_statistics != nullptr) {
    gStatistics.store(nullptr, std::memory_order_release);
    s_statistics->Write();
    s_statistics.reset();
  }
  s_running.store(false, std::memory_order_release);
}

bool EngineRunning() { return s_running.load(std::memory_order_acquire); }

void PurgeCacheAndWait() {
  CPortRef reply;
  if (PostPurgeCache(reply.PortId()) != 0) return;
  CMessage* message = nullptr;
  // Only a successful Receive hands over a message to delete.
  if (reply.Receive(M_OK, kPurgeWaitMs, &message) == 0) delete message;
}
