/*
 * Keeps a signal flag under the wait mutex; Set wakes waiters when the flag goes from clear to
 * set, and taking the signal clears it for auto-reset events.
 */
#include "platform/event.h"

namespace platform {

Event::Event(bool manual_reset, bool initially_set)
    : m_manualReset(manual_reset), m_set(initially_set) {}

Event::~Event() = default;

void Event::Set() {
  MutexHolder hold;
  if (m_set) return;
  m_set = true;
  WakeWaitersLocked();
}

void Event::Reset() {
  MutexHolder hold;
  m_set = false;
}

bool Event::TryConsume() {
  MutexHolder hold;
  if (!m_set) return false;
  ConsumeLocked();
  return true;
}

bool Event::IsSet() const {
  MutexHolder hold;
  return m_set;
}

void Event::ConsumeLocked() {
  if (!m_manualReset) m_set = false;
}

}  // namespace platform
