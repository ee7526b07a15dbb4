/*
 * Add keeps the timers sorted by due tick and Add and Remove both copy the head's tick to
 * m_nextDue, so RunDue has to look at the head alone.
 */
#include "engine/cache/timer_list.h"

#include "platform/tick_count.h"

std::atomic<int32_t> CTimer::s_live{0};

CTimer::CTimer(uint32_t period) : m_period(ClampPeriod(period)) {
  s_live.fetch_add(1, std::memory_order_relaxed);
}

CTimer::~CTimer() {
  if (List() != nullptr) List()->Remove(this);
  s_live.fetch_sub(1, std::memory_order_relaxed);
}

void CTimer::SetPeriod(uint32_t period) { m_period = ClampPeriod(period); }

uint32_t ClampPeriod(uint64_t ms) {
  return ms > CTimer::kMaxPeriod ? CTimer::kMaxPeriod : static_cast<uint32_t>(ms);
}

CTimerList::~CTimerList() = default;

void CTimerList::Add(CTimer* timer) {
  timer->m_dueTick = platform::GetTickCount() + timer->m_period;
  CLinkNode* later = Head();
  while (later != nullptr &&
         platform::TickDiff(static_cast<CTimer*>(later)->m_dueTick, timer->m_dueTick) <= 0) {
    later = later->Next();
  }
  if (later != nullptr) {
    InsertBefore(later, timer);
  } else {
    AddTail(timer);
  }
  UpdateNextDue();
}

int CTimerList::Remove(CLinkNode* node) {
  const int removed = CLinkList::Remove(node);
  UpdateNextDue();
  return removed;
}

CTimer* CTimerList::RunDue() {
  // An empty list is tested separately because its m_nextDue of 0 is also a tick a real timer can
  // have.
  if (IsEmpty() || platform::TickDiff(platform::GetTickCount(), m_nextDue) < 0) return nullptr;
  auto* timer = static_cast<CTimer*>(Head());
  timer->Fire();
  // The timer is still linked while Fire runs and is used again afterwards, so Fire must not
  // delete it; Add comes last to read the period Fire left.
  Remove(timer);
  Add(timer);
  return timer;
}

// Each delete unlinks the head through ~CTimer, which moves Head() on and ends the loop.
void CTimerList::DeleteAll() {
  while (CLinkNode* node = Head()) delete static_cast<CTimer*>(node);
}

void CTimerList::UpdateNextDue() {
  m_nextDue = IsEmpty() ? 0 : static_cast<CTimer*>(Head())->m_dueTick;
}
