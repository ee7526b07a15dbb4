/*
 * Messages pass from Enqueue to Receive through a queue under the port's lock, and an auto-reset
 * event wakes the receiver. Whoever unlinks a message under the lock owns it from then on, so
 * Receive, Close and Flush can delete it after unlocking.
 */
#include "foundation/message_port.h"

#include "foundation/error_codes.h"
#include "foundation/lock_guard.h"
#include "foundation/messaging.h"

CMessagePort::CMessagePort() { PortTable().Insert(&m_entry); }

CMessagePort::~CMessagePort() {
  // Close drains the queue under the port lock and Enqueue refuses a closed
  // port, so this finds nothing in normal use; whatever it finds it frees.
  while (CLinkNode* node = m_queue.RemoveHead()) delete static_cast<CMessage*>(node);
}

int CMessagePort::Enqueue(CMessage* message) {
  {
    CLockGuard guard(m_lock);
    if (!m_open) return kErrNoSuchPort;
    m_queue.AddTail(message);
  }
  // Set after unlocking, so the woken receiver can take the lock. The message may already be
  // received and deleted by now and must not be touched.
  m_arrival.Set();
  return 0;
}

int CMessagePort::Receive(uint16_t code, uint32_t sender, int32_t timeout_ms, CMessage** message) {
  RefPtr<CMessagePort> hold = RefPtr<CMessagePort>::Share(this);
  if (message != nullptr) *message = nullptr;
  // Several arrivals can merge into one wake-up, so the whole queue is scanned again before each
  // wait.
  for (;;) {
    CMessage* found = nullptr;
    {
      CLockGuard guard(m_lock);
      for (CLinkNode* node = m_queue.Head(); node != nullptr; node = node->Next()) {
        auto* candidate = static_cast<CMessage*>(node);
        if ((sender == 0 || candidate->Sender() == sender) &&
            (code == M_ANYMESSAGE || candidate->Code() == code)) {
          m_queue.Remove(candidate);
          found = candidate;
          break;
        }
      }
    }
    if (found != nullptr) {
      if (message != nullptr) {
        *message = found;
      } else {
        delete found;
      }
      return 0;
    }
    if (m_arrival.Wait(timeout_ms) == kErrWaitTimedOut) return kErrWaitTimedOut;
  }
}

void CMessagePort::Close() {
  {
    CLockGuard table(PortTableLock());
    PortTable().Remove(&m_entry);
  }
  // Messages move here first so that their destructors run without the port lock.
  CLinkList drained;
  {
    CLockGuard guard(m_lock);
    m_open = false;
    while (CLinkNode* node = m_queue.RemoveHead()) drained.AddTail(node);
  }
  while (CLinkNode* node = drained.RemoveHead()) delete static_cast<CMessage*>(node);
  // Must stay last: it may destroy this port.
  Release();
}

void CMessagePort::Flush() {
  CLinkList drained;
  {
    CLockGuard guard(m_lock);
    while (CLinkNode* node = m_queue.RemoveHead()) drained.AddTail(node);
  }
  while (CLinkNode* node = drained.RemoveHead()) delete static_cast<CMessage*>(node);
}

bool CMessagePort::IsOpen() {
  CLockGuard guard(m_lock);
  return m_open;
}
