// A CPortRef owns one message port and names it by number: it makes the port
// when constructed and closes it when destroyed (or at Close). Other threads
// reach the port only through the number, so posting to a port that has
// closed meanwhile returns 1201 and touches no freed memory. Every
// CPortThread is a CPortRef; one can also stand alone as a private reply
// port. Posting works from any thread; receiving is for the owner.
#ifndef VT_FOUNDATION_PORT_REF_H_
#define VT_FOUNDATION_PORT_REF_H_

#include <atomic>
#include <cstdint>

#include "foundation/message.h"

class CMessagePort;

class CPortRef {
 public:
  CPortRef();
  CPortRef(const CPortRef&) = delete;
  CPortRef& operator=(const CPortRef&) = delete;
  virtual ~CPortRef();

  // The port's id; 0 once closed.
  uint32_t PortId() const { return m_id.load(std::memory_order_acquire); }

  // PostMessageTo this port (see messaging.h).
  int Post(uint16_t code, uintptr_t param1 = 0, uintptr_t param2 = 0, CMessage** reply = nullptr);
  // DeliverMessage to this port; takes `message` over.
  int Deliver(CMessage* message, CMessage** reply = nullptr);
  // Receive from any sender: 0, 1602, or 1201 when the port is gone.
  // May throw CInterruptThread.
  int Receive(uint16_t code, int32_t timeout_ms, CMessage** message);
  // Look-ups of this port's id go on to port `id` from now on.
  void Redirect(uint32_t id);
  // Closes the port now; later calls do nothing.
  void Close();

 private:
  std::atomic<uint32_t> m_id{0};
  CMessagePort* m_port;  // the creator's reference, until Close
};

#endif  // VT_FOUNDATION_PORT_REF_H_
