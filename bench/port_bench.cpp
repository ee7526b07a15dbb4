// A message round trip between two threads: a synchronous delivery to a
// port thread that answers with Reply, beside the same exchange over two
// std::mutex and std::condition_variable queues.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/framework_main.h"
#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/port_thread.h"

namespace {

// Both benchmarks send a rising number to an echo thread and wait for it to come back before
// sending the next, so at most one value is under way. One pair talks through ports and messages,
// the other through two Queue objects, one for each direction. The echo thread starts before the
// timed loop and ends on a last message: M_TERMINATE for the port, 0 for the queue.
class CEchoThread : public CPortThread {
 public:
  CEchoThread() : CPortThread("Echo", 0, 0, nullptr, nullptr) {}
  void Run(void*) override {
    for (;;) {
      CMessage* m = nullptr;
      if (Receive(M_ANYMESSAGE, -1, &m) != 0) continue;
      // Kept in a local because the message is deleted before the loop decides whether to end.
      bool stop = m->Code() == M_TERMINATE;
      if (!stop) m->Reply(0, m->Param1());
      delete m;
      if (stop) return;
    }
  }
};

void BM_PortRoundTrip(benchmark::State& state) {
  // The benchmark thread needs a port of its own for the reply.
  CPortThread self("Bench", 0, CThread::kAdopt, nullptr, nullptr);
  auto* echo = new CEchoThread;
  uint32_t echo_id = echo->PortId();
  echo->Start();
  uintptr_t i = 0;
  for (auto _ : state) {
    CMessage* reply = nullptr;
    PostMessageTo(echo_id, 1, ++i, 0, &reply);
    benchmark::DoNotOptimize(reply->Param1());
    delete reply;
  }
  PostMessageTo(echo_id, M_TERMINATE, 0, 0, nullptr);
}
BENCHMARK(BM_PortRoundTrip)->UseRealTime();

class Queue {
 public:
  void Push(uintptr_t value) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_items.push_back(value);
    }
    // Notifying after the lock is released spares the woken thread a wait for the mutex.
    m_ready.notify_one();
  }
  uintptr_t Pop() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // The predicate covers spurious wake-ups and a value pushed before the wait began.
    m_ready.wait(hold, [&] { return !m_items.empty(); });
    uintptr_t value = m_items.front();
    m_items.pop_front();
    return value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<uintptr_t> m_items;
};

void BM_CondVarQueueRoundTrip(benchmark::State& state) {
  Queue to_echo, back;
  std::thread echo([&] {
    for (;;) {
      uintptr_t v = to_echo.Pop();
      if (v == 0) return;
      back.Push(v);
    }
  });
  uintptr_t i = 0;
  for (auto _ : state) {
    // Counting starts at 1, since 0 would stop the echo thread.
    to_echo.Push(++i);
    benchmark::DoNotOptimize(back.Pop());
  }
  to_echo.Push(0);
  // The thread uses both queues by reference, so it must end before they are destroyed.
  echo.join();
}
BENCHMARK(BM_CondVarQueueRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksInFramework(argc, argv); }
