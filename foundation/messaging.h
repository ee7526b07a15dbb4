// Posting and receiving by port id, and the port table: a CIdTable of 128
// slots (127 open ports) and the port-table lock, a CLock that guards every
// look-up that must stay valid until a reference to the port is taken.
//
// The port-table lock lives in static storage and is never destroyed, so a
// CPortRef destroyed at exit (a global, after the framework stopped) still
// finds it; by then the thread system has stopped and it does nothing. The
// table itself is made by MessagingInit or the first port, and stays.
//
// Everything here is safe from any framework thread. A synchronous delivery
// (a reply out given) waits on the caller's own port, so a thread has at
// most one of them outstanding.
#ifndef VT_FOUNDATION_MESSAGING_H_
#define VT_FOUNDATION_MESSAGING_H_

#include <cstdint>

#include "foundation/lock.h"
#include "foundation/message.h"
#include "foundation/thread_annotations.h"

class CIdTable;
class CMessagePort;

// Makes the port table when missing.
void MessagingInit();
// The port-table lock stays (see above); nothing to free.
void MessagingTerm();

CLock& PortTableLock();
CIdTable& PortTable();

// The port of `id`, following redirects; null for 0 or an unknown id.
// REQUIRES: the port-table lock (the port stays valid only while it is held,
// or after an AddRef taken under it).
CMessagePort* FindPort(uint32_t id) REQUIRES(PortTableLock());

// The calling thread's port id: 0 without a current thread or for a plain
// CThread, else its port's id.
uint32_t CurrentPortId();

// A pooled CMessage with sender = CurrentPortId(), then DeliverMessage.
int PostMessageTo(uint32_t port_id, uint16_t code, uintptr_t param1, uintptr_t param2,
                  CMessage** reply);
// Queues `message` (taken over; destroyed when it cannot be queued) on the
// port `port_id`: 0, or 1201 for port 0, an unknown or a closed port.
// With `reply`: after queueing, waits on the caller's port for the first
// M_REPLY from anyone, in 3000 ms rounds without overall limit; the reply's
// fields come rearranged (code = low 16 bits of its param1, param1 = its
// param2, param2 = 0) and *reply owns it (the caller deletes it); 1201 at
// once when the message was refused or the caller has no port. May throw
// CInterruptThread from that wait.
int DeliverMessage(uint32_t port_id, CMessage* message, CMessage** reply);
// Receive of the port `port_id` (see CMessagePort::Receive); 1201 when there
// is no such port.
int ReceiveFrom(uint32_t port_id, uint16_t code, uint32_t sender, int32_t timeout_ms,
                CMessage** message);
// Destroys every queued message of the port (nothing for an unknown port).
void FlushPort(uint32_t port_id);

#endif  // VT_FOUNDATION_MESSAGING_H_
