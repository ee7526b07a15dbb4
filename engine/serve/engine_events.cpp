/*
 * Passes integer codes from posting threads to one loop, first in, first out, with a callback that
 * tells the loop to look.
 */
#include "engine/serve/engine_events.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace {

// Built on first use, so a post made during static initialization already finds it.
std::mutex& QueueMutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<int>& Queue() {
  static std::deque<int> queue;  // QueueMutex
  return queue;
}

std::atomic<EngineEventWaker> s_waker{nullptr};

}  // namespace

void PostEngineEvent(int code) {
  {
    std::lock_guard<std::mutex> guard(QueueMutex());
    Queue().push_back(code);
  }
  // Called after the lock is released, so the waker may itself use the queue.
  if (EngineEventWaker waker = s_waker.load(std::memory_order_acquire)) waker();
}

bool TakeEngineEvent(int* code) {
  std::lock_guard<std::mutex> guard(QueueMutex());
  if (Queue().empty()) return false;
  *code = Queue().front();
  Queue().pop_front();
  return true;
}

void SetEngineEventWaker(EngineEventWaker waker) { s_waker.store(waker, std::memory_order_release); }

void ClearEngineEventsForTesting() {
  std::lock_guard<std::mutex> guard(QueueMutex());
  Queue().clear();
}
