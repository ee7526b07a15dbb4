// CMessagePort is one thread's queue of messages, addressed by its port id in
// the port table. Any thread may post to it; its owner receives from it.
//
// Lifetime: reference counted. The creating CPortRef holds the first
// reference; a delivery or receive holds one more while it works on the port.
// Close takes the port out of the table, refuses further messages and
// destroys the queued ones; the port itself goes with the last reference.
// Locks: the port's CLock guards the queue and the open flag; the port-table
// lock (messaging.h) guards look-ups by id. They are never held together.
#ifndef VT_FOUNDATION_MESSAGE_PORT_H_
#define VT_FOUNDATION_MESSAGE_PORT_H_

#include <atomic>
#include <cstdint>

#include "foundation/id_table.h"
#include "foundation/link_list.h"
#include "foundation/lock.h"
#include "foundation/message.h"
#include "foundation/ref_counted.h"
#include "foundation/sync_event.h"
#include "foundation/thread_annotations.h"

class CMessagePort : public CRefCounted {
 public:
  // Registers the port in the port table (waiting while it is full).
  CMessagePort();
  // Destroys any message still queued.
  ~CMessagePort() override;

  uint32_t Id() const { return m_entry.Id(); }

  // Queues `message` and takes it over: 0. A closed port refuses it with
  // 1201 and the caller keeps it.
  int Enqueue(CMessage* message);
  // The oldest queued message whose code is `code` (any with M_ANYMESSAGE)
  // and whose sender is `sender` (any with 0): taken out of the queue into
  // *message (the caller deletes it; deleted here when `message` is null);
  // 0. Waits at most `timeout_ms` for each arrival (-1: no limit), so
  // messages that do not match restart the time: 1602 when one wait ran out.
  // May throw CInterruptThread. REQUIRES: called by a framework thread.
  int Receive(uint16_t code, uint32_t sender, int32_t timeout_ms, CMessage** message);
  // Makes look-ups of this port's id go on to port `id` (0: no more).
  void Redirect(uint32_t id) { m_redirect.store(id, std::memory_order_release); }
  uint32_t RedirectId() const { return m_redirect.load(std::memory_order_acquire); }
  // Out of the table, closed, queue destroyed; then drops the creator's
  // reference (so the port may be gone when Close returns).
  void Close();
  // Destroys every queued message; the port stays open.
  void Flush();

  // Count() is atomic, so this may look without the lock.
  int32_t QueueLengthForTesting() const NO_THREAD_SAFETY_ANALYSIS { return m_queue.Count(); }
  bool IsOpen();

 private:
  using CEntry = CIdEntryOf<CMessagePort>;
  friend CMessagePort* FindPort(uint32_t id);

  CSyncEvent m_arrival{/*initially_set=*/0, /*auto_reset=*/1};
  CLock m_lock;
  CEntry m_entry{this};
  CLinkList m_queue GUARDED_BY(m_lock);
  std::atomic<uint32_t> m_redirect{0};
  bool m_open GUARDED_BY(m_lock) = true;
};

#endif  // VT_FOUNDATION_MESSAGE_PORT_H_
