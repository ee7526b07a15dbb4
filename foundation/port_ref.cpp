/*
 * Fronts a message port whose id serves senders while the pointer stays with the owner; an id of 0
 * marks it closed.
 */
#include "foundation/port_ref.h"

#include "foundation/error_codes.h"
#include "foundation/lock_guard.h"
#include "foundation/message_port.h"
#include "foundation/messaging.h"

CPortRef::CPortRef() : m_port(new CMessagePort) { m_id.store(m_port->Id()); }

CPortRef::~CPortRef() { Close(); }

int CPortRef::Post(uint16_t code, uintptr_t param1, uintptr_t param2, CMessage** reply) {
  return PostMessageTo(PortId(), code, param1, param2, reply);
}

int CPortRef::Deliver(CMessage* message, CMessage** reply) {
  return DeliverMessage(PortId(), message, reply);
}

int CPortRef::Receive(uint16_t code, int32_t timeout_ms, CMessage** message) {
  // Cleared first, so the caller finds null after the early return too.
  if (message != nullptr) *message = nullptr;
  uint32_t id = PortId();
  if (id == 0) return kErrNoSuchPort;
  return ReceiveFrom(id, code, 0, timeout_ms, message);
}

void CPortRef::Redirect(uint32_t id) {
  if (m_port != nullptr && PortId() != 0) m_port->Redirect(id);
}

void CPortRef::Close() {
  // The exchange lets one caller through even when two close at once, and withdraws the id before
  // the port itself closes.
  if (m_id.exchange(0) == 0) return;
  CMessagePort* port = m_port;
  m_port = nullptr;
  port->Close();
}
