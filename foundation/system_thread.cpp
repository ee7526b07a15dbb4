#include "foundation/system_thread.h"

#include "foundation/locked_list.h"
#include "foundation/thread_system.h"

namespace {

constexpr int32_t kRoundMs = 20;

// Never freed: tasks in static storage may remove themselves at exit.
CLockedList& PeriodicTasks() {
  static CLockedList* tasks = new CLockedList;
  return *tasks;
}

}  // namespace

CSystemThread::CSystemThread()
    : CThread("SystemThread", kStackSize, CThread::kNotCounted, nullptr, nullptr) {}

void CSystemThread::Run(void*) {
  for (;;) {
    SweepFinished();
    CPeriodicTask::RunAll();
    Sleep(kRoundMs);
  }
}

void CSystemThread::SweepFinished() {
  // One node at a time: a destructor may itself take the thread-list lock
  // and CLocks, which must not happen under the thread-list lock.
  while (CLinkNode* node = thread_system_internal::TakeFinished()) {
    delete static_cast<CThreadNode*>(node)->Payload();
  }
}

CPeriodicTask::CPeriodicTask(Function function, void* argument)
    : m_function(function), m_argument(argument) {
  PeriodicTasks().AddTail(this);
}

CPeriodicTask::~CPeriodicTask() { PeriodicTasks().Remove(this); }

void CPeriodicTask::RunAll() {
  PeriodicTasks().FindFirst(
      [](CLinkNode* node, void*, void*) -> int {
        auto* task = static_cast<CPeriodicTask*>(node);
        task->m_function(task->m_argument);
        return 1;
      },
      nullptr, nullptr);
}
