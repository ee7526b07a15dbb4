/*
 * Starts detached pthreads and keeps the thread id and framework pointer in thread-local
 * variables. StartThread hands a heap-allocated StartBlock to ThreadMain, which runs the procedure
 * and then sets the optional event. A detached thread cannot be joined, so that event is how a
 * starter learns of the end.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace platform {
namespace {

thread_local void* t_current_thread = nullptr;
thread_local uint32_t t_os_thread_id = 0;
std::atomic<StartThreadHook> g_start_hook{nullptr};

struct StartBlock {
  ThreadProc proc;
  void* arg;
  std::shared_ptr<Event> ended;
};

void* ThreadMain(void* raw) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
  block->proc(block->arg);
  // The block's own reference keeps the event alive even if the starter has dropped its one.
  if (block->ended) block->ended->Set();
  return nullptr;
}

}  // namespace

int StartThread(ThreadProc proc, void* arg, size_t stack_bytes, std::shared_ptr<Event> ended) {
  if (StartThreadHook hook = g_start_hook.load()) {
    if (int rc = hook(stack_bytes)) return rc;
  }
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = std::max(stack_bytes, kMinThreadStackBytes);
  // Rounds up to whole pages, as some systems refuse other sizes: with 4096-byte pages, 300000
  // becomes 74 * 4096 = 303104.
  size = (size + page - 1) / page * page;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, size);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto block = std::make_unique<StartBlock>(StartBlock{proc, arg, std::move(ended)});
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, ThreadMain, block.get());
  pthread_attr_destroy(&attr);
  // The thread may already have freed the block; release() only forgets the pointer. After a
  // failed start the block is freed here instead.
  if (rc == 0) block.release();  // the thread owns it now
  return rc;
}

uint32_t CurrentOsThreadId() {
  if (t_os_thread_id == 0) t_os_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_os_thread_id;
}

void* GetCurrentThreadSlot() { return t_current_thread; }
void SetCurrentThreadSlot(void* object) { t_current_thread = object; }

void SleepMilliseconds(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time in ts, so the loop sleeps just the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void YieldProcessor() { sched_yield(); }

void SetStartThreadHookForTesting(StartThreadHook hook) { g_start_hook.store(hook); }

}  // namespace platform
