// CSystemThread is the "SystemThread": it destroys the objects of finished
// threads (about 20 ms after they end) and runs the periodic tasks, in a loop
// with Sleep(20) until it is interrupted by ThreadingTerm.
//
// CPeriodicTask is a function the system thread calls on every round. Tasks
// may be made and destroyed from any thread; a task runs on the system
// thread, with the task list's lock held (so it must not make or destroy
// tasks).
#ifndef VT_FOUNDATION_SYSTEM_THREAD_H_
#define VT_FOUNDATION_SYSTEM_THREAD_H_

#include <cstdint>

#include "foundation/link_list.h"
#include "foundation/thread.h"

class CSystemThread : public CThread {
 public:
  static constexpr uint32_t kStackSize = 32768;

  CSystemThread();

  void Run(void* argument) override;

  // One round's sweep: destroys every finished thread object.
  static void SweepFinished();
};

class CPeriodicTask : public CLinkNode {
 public:
  using Function = void (*)(void* argument);

  // Appends the task to the periodic-task list.
  CPeriodicTask(Function function, void* argument);
  // Takes it out again.
  ~CPeriodicTask() override;

  // Calls every task's function once.
  static void RunAll();

 private:
  Function m_function;
  void* m_argument;
};

#endif  // VT_FOUNDATION_SYSTEM_THREAD_H_
