// The wait mutex and the waiter registrations behind events and semaphores.
//
// A waiter lives on the waiting thread's stack for the length of one wait:
// its condition variable (monotonic clock) and one registration per object.
// Registrations are linked into the objects' waiter lists under the wait
// mutex and unlinked before the wait returns, so an object never points at a
// finished wait.
#include "platform/wait.h"

#include <pthread.h>
#include <time.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>


namespace platform {

struct WaitRegistration {
  WaitRegistration* next = nullptr;
  WaitRegistration* prev = nullptr;
  pthread_cond_t* cond = nullptr;
};

namespace {

pthread_mutex_t g_wait_mutex = PTHREAD_MUTEX_INITIALIZER;

[[noreturn]] void Fatal(const char* call, int rc) {
  std::fprintf(stderr, "vorn-tallick: %s failed (%d)\n", call, rc);
  std::abort();
}

void LockWaitMutex() {
  int rc = pthread_mutex_lock(&g_wait_mutex);
  if (rc != 0) Fatal("pthread_mutex_lock", rc);
}

void UnlockWaitMutex() { pthread_mutex_unlock(&g_wait_mutex); }

timespec DeadlineAfter(int32_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// A condition variable on the monotonic clock, for one wait.
class MonotonicCond {
 public:
  MonotonicCond() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) Fatal("pthread_cond_init", rc);
  }
  ~MonotonicCond() { pthread_cond_destroy(&m_cond); }
  pthread_cond_t* get() { return &m_cond; }

 private:
  pthread_cond_t m_cond;
};

}  // namespace

WaitObject::MutexHolder::MutexHolder() { LockWaitMutex(); }
WaitObject::MutexHolder::~MutexHolder() { UnlockWaitMutex(); }

WaitObject::~WaitObject() {
  // A registration left here would belong to a thread still waiting on
  // memory that is about to go.
  assert(m_waiters == nullptr);
}

void WaitObject::WakeWaitersLocked() {
  for (WaitRegistration* r = m_waiters; r != nullptr; r = r->next) pthread_cond_signal(r->cond);
}

int WaitForObjects(WaitObject* const* objects, int count, int32_t timeout_ms) {
  assert(count == 1 || count == 2);
  assert(count == 1 || objects[0] != objects[1]);
  LockWaitMutex();
  auto ready_index = [&]() -> int {
    for (int i = 0; i < count; ++i) {
      if (objects[i]->IsReadyLocked()) return i;
    }
    return -1;
  };
  int index = ready_index();
  if (index < 0 && timeout_ms != 0) {
    MonotonicCond cond;
    WaitRegistration regs[2];
    for (int i = 0; i < count; ++i) {
      regs[i].cond = cond.get();
      regs[i].next = objects[i]->m_waiters;
      if (regs[i].next != nullptr) regs[i].next->prev = &regs[i];
      objects[i]->m_waiters = &regs[i];
    }
    const bool forever = timeout_ms < 0;
    const timespec deadline = forever ? timespec{} : DeadlineAfter(timeout_ms);
    while ((index = ready_index()) < 0) {
      int rc = forever ? pthread_cond_wait(cond.get(), &g_wait_mutex)
                       : pthread_cond_timedwait(cond.get(), &g_wait_mutex, &deadline);
      if (rc == ETIMEDOUT) {
        index = ready_index();
        break;
      }
      if (rc != 0) Fatal("pthread_cond_wait", rc);
    }
    for (int i = 0; i < count; ++i) {
      WaitRegistration& r = regs[i];
      if (r.prev != nullptr) {
        r.prev->next = r.next;
      } else {
        objects[i]->m_waiters = r.next;
      }
      if (r.next != nullptr) r.next->prev = r.prev;
    }
  }
  if (index >= 0) objects[index]->ConsumeLocked();
  UnlockWaitMutex();
  return index >= 0 ? index : kWaitTimeout;
}

int WaitForObject(WaitObject& object, int32_t timeout_ms) {
  WaitObject* objects[1] = {&object};
  return WaitForObjects(objects, 1, timeout_ms);
}

int WaitForEither(WaitObject& first, WaitObject& second, int32_t timeout_ms) {
  WaitObject* objects[2] = {&first, &second};
  return WaitForObjects(objects, 2, timeout_ms);
}

}  // namespace platform
