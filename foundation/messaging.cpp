// Deliveries: the port is found and a reference taken under the port-table
// lock, then the message is queued under the port's own lock, so a port that
// closes in between refuses it (and the message is destroyed here) instead
// of keeping it in a queue nobody empties.
#include "foundation/messaging.h"

#include <memory>
#include <mutex>

#include "foundation/error_codes.h"
#include "foundation/id_table.h"
#include "foundation/lock_guard.h"
#include "foundation/message_port.h"
#include "foundation/port_thread.h"
#include "foundation/thread.h"

namespace {

constexpr uint32_t kPortTableSlots = 128;
constexpr int32_t kReplyRoundMs = 3000;

std::atomic<CIdTable*> g_portTable{nullptr};
std::mutex g_portTableMade;

// Takes a reference to the port of `id` under the port-table lock.
RefPtr<CMessagePort> SharePort(uint32_t id) {
  CLockGuard guard(PortTableLock());
  return RefPtr<CMessagePort>::Share(FindPort(id));
}

}  // namespace

void MessagingInit() { PortTable(); }

void MessagingTerm() {}

CLock& PortTableLock() {
  // Never destroyed: see messaging.h.
  static CLock* lock = new CLock;
  return *lock;
}

CIdTable& PortTable() {
  CIdTable* table = g_portTable.load(std::memory_order_acquire);
  if (table != nullptr) return *table;
  std::lock_guard<std::mutex> made(g_portTableMade);
  table = g_portTable.load(std::memory_order_acquire);
  if (table == nullptr) {
    table = new CIdTable(kPortTableSlots);
    g_portTable.store(table, std::memory_order_release);
  }
  return *table;
}

CMessagePort* FindPort(uint32_t id) {
  CIdTable& table = PortTable();
  // A chain longer than the table has entries must be a cycle.
  for (uint32_t hops = 0; id != 0 && hops < table.SlotCount(); ++hops) {
    auto* entry = static_cast<CMessagePort::CEntry*>(table.Find(id));
    if (entry == nullptr) return nullptr;
    CMessagePort* port = entry->Payload();
    uint32_t redirect = port->RedirectId();
    if (redirect == 0) return port;
    id = redirect;
  }
  return nullptr;
}

uint32_t CurrentPortId() {
  CThread* self = CurrentThread();
  if (self == nullptr || self->GetKind() == CThread::kKindThread) return 0;
  return static_cast<CPortThread*>(self)->PortId();
}

int PostMessageTo(uint32_t port_id, uint16_t code, uintptr_t param1, uintptr_t param2,
                  CMessage** reply) {
  return DeliverMessage(port_id, new CMessage(code, param1, param2, CurrentPortId()), reply);
}

int DeliverMessage(uint32_t port_id, CMessage* message, CMessage** reply) {
  std::unique_ptr<CMessage> owned(message);
  if (reply != nullptr) *reply = nullptr;
  int rc = kErrNoSuchPort;
  if (RefPtr<CMessagePort> port = SharePort(port_id)) {
    rc = port->Enqueue(owned.get());
    if (rc == 0) owned.release();
  }
  owned.reset();
  if (reply == nullptr || rc != 0) return rc;
  for (;;) {
    CMessage* answer = nullptr;
    rc = ReceiveFrom(CurrentPortId(), M_REPLY, 0, kReplyRoundMs, &answer);
    if (rc == kErrWaitTimedOut) continue;
    if (rc != 0) return kErrNoSuchPort;
    answer->SetCode(static_cast<uint16_t>(answer->Param1()));
    answer->SetParam1(answer->Param2());
    answer->SetParam2(0);
    *reply = answer;
    return 0;
  }
}

int ReceiveFrom(uint32_t port_id, uint16_t code, uint32_t sender, int32_t timeout_ms,
                CMessage** message) {
  if (message != nullptr) *message = nullptr;
  RefPtr<CMessagePort> port = SharePort(port_id);
  if (!port) return kErrNoSuchPort;
  return port->Receive(code, sender, timeout_ms, message);
}

void FlushPort(uint32_t port_id) {
  if (RefPtr<CMessagePort> port = SharePort(port_id)) port->Flush();
}
