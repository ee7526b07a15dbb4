#include "foundation/framework.h"

#include <atomic>

#include "foundation/block_pool.h"
#include "foundation/messaging.h"
#include "foundation/network.h"
#include "foundation/program_folder.h"
#include "foundation/thread_system.h"

namespace {

// Not started counts as stopped, so a TermFramework without a start does
// nothing.
std::atomic<bool> g_stopped{true};

}  // namespace

void InitFramework() {
  if (!g_stopped.load(std::memory_order_acquire)) return;
  g_stopped.store(false, std::memory_order_release);
  MessagingInit();
  ThreadingInit();
  ProgramDirectoryInit();  // the folder falls back to the current one
  NetworkInit();  // throws; TermFramework still stops what started
}

void TermFramework() {
  if (g_stopped.exchange(true, std::memory_order_acq_rel)) return;
  ThreadSystemTerm();
  NetworkTerm();
  ThreadingTerm();
  MessagingTerm();
  FreeAllPools();
}

bool IsFrameworkStopped() { return g_stopped.load(std::memory_order_acquire); }
